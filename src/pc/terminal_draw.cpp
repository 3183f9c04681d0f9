// Frame capture, attribute-to-SGR mapping and the cell-by-cell redraw of a terminal.
// Cursor moves are absolute (CUP) so that nothing depends on the terminal's wrapping.
#include "pc/terminal_draw.h"

#include "pc/cp437.h"

namespace pc {
namespace {

// The PC's colour bits are blue=1, green=2, red=4; ANSI's are red=1, green=2, blue=4.
constexpr uint8_t kColourBits = 0x07;
constexpr int kBackgroundShift = 4;

constexpr int kSgrForeground = 30;
constexpr int kSgrBrightForeground = 90;
constexpr int kSgrBackground = 40;
constexpr int kSgrBlink = 5;

constexpr uint8_t kShapeHiddenBit = 0x20;
// Cursors starting this high in the cell are drawn as a block, lower ones as an underline.
constexpr uint8_t kBlockTopLine = 3;

constexpr const char* kShowCursor = "\x1b[?25h";
constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kBlockCursor = "\x1b[2 q";
constexpr const char* kUnderlineCursor = "\x1b[4 q";

void MoveTo(std::string& out, Position p) {
  out += "\x1b[" + std::to_string(p.row + 1) + ';' + std::to_string(p.col + 1) + 'H';
}

void AppendCursorLook(std::string& out, CursorShape shape) {
  if (CursorHidden(shape)) {
    out += kHideCursor;
    return;
  }
  out += shape.first <= kBlockTopLine ? kBlockCursor : kUnderlineCursor;
  out += kShowCursor;
}

}  // namespace

Frame CaptureFrame(const Screen& screen) {
  Frame f;
  for (int row = 0; row < kScreenRows; ++row)
    for (int col = 0; col < kScreenCols; ++col)
      f.cells[static_cast<size_t>(row * kScreenCols + col)] = screen.At({row, col});
  f.cursor = screen.cursor();
  f.shape = screen.shape();
  return f;
}

std::string SgrFor(uint8_t attribute) {
  const uint8_t fg = attribute & attr::kForeground;
  const int fgBase = (fg & attr::kHighIntensity) ? kSgrBrightForeground : kSgrForeground;
  const int bg = (attribute & attr::kBackground) >> kBackgroundShift;
  std::string s = "\x1b[0;" + std::to_string(fgBase + kPcToAnsiColour[fg & kColourBits]) + ';' +
                  std::to_string(kSgrBackground + kPcToAnsiColour[bg & kColourBits]);
  if (attribute & attr::kBlink) s += ';' + std::to_string(kSgrBlink);
  return s + 'm';
}

bool CursorHidden(CursorShape shape) { return shape.first > shape.last || (shape.first & kShapeHiddenBit) != 0; }

std::string RenderFrame(const Frame* shown, const Frame& next) {
  std::string out;
  bool haveAttr = false;  // the terminal's colours are unknown until this draw sets them
  uint8_t currentAttr = 0;
  bool haveSpot = false;  // where the terminal's cursor is, after our last character
  Position spot{};

  for (int row = 0; row < kScreenRows; ++row) {
    for (int col = 0; col < kScreenCols; ++col) {
      const size_t i = static_cast<size_t>(row * kScreenCols + col);
      const Cell cell = next.cells[i];
      if (shown && shown->cells[i] == cell) continue;
      if (!haveSpot || spot != Position{row, col}) MoveTo(out, {row, col});
      if (!haveAttr || currentAttr != cell.attr) out += SgrFor(cell.attr);
      haveAttr = true;
      currentAttr = cell.attr;
      AppendCp437AsUtf8(out, cell.ch);
      // After the last column the terminal waits to wrap: move explicitly from there.
      haveSpot = col + 1 < kScreenCols;
      spot = {row, col + 1};
    }
  }

  MoveTo(out, next.cursor);
  if (!shown || shown->shape != next.shape) AppendCursorLook(out, next.shape);
  return out;
}

}  // namespace pc
