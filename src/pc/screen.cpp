// The screen model: 80x25 cells, the cursor and its shape, and the observers that
// are told of every change in the order it happens.
#include "pc/screen.h"

#include <algorithm>

namespace pc {
namespace {

constexpr Cell kBlank{};
constexpr Position kHome{};
constexpr CursorShape kUnderline{};

bool OnScreen(Position p) { return p.row >= 0 && p.row < kScreenRows && p.col >= 0 && p.col < kScreenCols; }

Position ClampToScreen(Position p) {
  return Position{std::clamp(p.row, 0, kScreenRows - 1), std::clamp(p.col, 0, kScreenCols - 1)};
}

}  // namespace

void Screen::Reset() {
  cells_.fill(kBlank);
  cursor_ = kHome;
  shape_ = kUnderline;
  for (ScreenObserver* o : observers_) o->ModeSet();
}

void Screen::Put(Position p, Cell c) {
  if (!OnScreen(p)) return;
  cells_[Index(p)] = c;
  for (ScreenObserver* o : observers_) o->CellWritten(p, c);
}

void Screen::SetCursor(Position p) {
  cursor_ = ClampToScreen(p);
  for (ScreenObserver* o : observers_) o->CursorMoved(cursor_);
}

void Screen::SetShape(CursorShape s) {
  shape_ = s;
  for (ScreenObserver* o : observers_) o->ShapeChanged(s);
}

void Screen::Scroll(Rect area, int lines, uint8_t fillAttr) {
  area.topLeft = ClampToScreen(area.topLeft);
  area.bottomRight = ClampToScreen(area.bottomRight);
  const int top = area.topLeft.row, bottom = area.bottomRight.row;
  const int left = area.topLeft.col, right = area.bottomRight.col;
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  // Observers see one meaning for "clear", whichever way it was asked for.
  if (lines >= height || -lines >= height) lines = 0;

  const Cell fill{' ', fillAttr};
  auto cell = [this](int row, int col) -> Cell& { return cells_[Index({row, col})]; };
  for (int i = 0; i < height; ++i) {
    // Scrolling up walks rows top-down, down walks bottom-up, so no source row is
    // overwritten before it has been copied.
    const int row = lines >= 0 ? top + i : bottom - i;
    const int from = lines == 0 ? -1 : row + lines;
    for (int col = left; col <= right; ++col) cell(row, col) = (from >= top && from <= bottom) ? cell(from, col) : fill;
  }
  for (ScreenObserver* o : observers_) o->Scrolled(area, lines, fillAttr);
}

std::string Screen::RowText(int row) const {
  std::string text;
  if (row < 0 || row >= kScreenRows) return text;
  for (int col = 0; col < kScreenCols; ++col) text += static_cast<char>(At({row, col}).ch);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void Screen::RemoveObserver(ScreenObserver* o) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

Screen& TheScreen() {
  static Screen screen;
  return screen;
}

}  // namespace pc
