// Drawing by difference: per row the changed cells, each reached by the shortest
// move or by writing over the few unchanged cells before it; a row's blank end by
// a clear to end of line, and the whole screen by a clear, where that is shorter.
#include "node/ansi_bbs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pc/cp437.h"

namespace node::ansi {
namespace {

constexpr uint8_t kEscape = 27;
constexpr uint8_t kSubstitute = '.';
constexpr uint8_t kBlank = ' ';

constexpr uint8_t kColourBits = 0x07;
constexpr int kBackgroundShift = 4;
constexpr uint8_t kAfterReset = pc::attr::kDefault;  // light grey on black
constexpr int kForegroundBase = 30;
constexpr int kBackgroundBase = 40;
constexpr int kBoldParam = 1;
constexpr int kBlinkParam = 5;

// Writing over unchanged cells instead of moving is tried for gaps this short.
constexpr int kLongestOverwrite = 8;

constexpr const char* kClearScreen = "\x1b[2J";
constexpr const char* kClearToEndOfLine = "\x1b[K";

int Colour(int attr) { return attr & kColourBits; }
int Background(int attr) { return (attr >> kBackgroundShift) & kColourBits; }
bool Bold(int attr) { return (attr & pc::attr::kHighIntensity) != 0; }
bool Blink(int attr) { return (attr & pc::attr::kBlink) != 0; }
int WithBackground(int attr, int bg) { return (attr & ~pc::attr::kBackground) | bg << kBackgroundShift; }

std::string Sequence(const std::vector<int>& params, char final) {
  std::string s = "\x1b[";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) s += ';';
    s += std::to_string(params[i]);
  }
  return s + final;
}

int ForegroundParam(int attr) { return kForegroundBase + pc::kPcToAnsiColour[static_cast<size_t>(Colour(attr))]; }
int BackgroundParam(int attr) { return kBackgroundBase + pc::kPcToAnsiColour[static_cast<size_t>(Background(attr))]; }

// From a reset: everything of `attr` that is not light grey on black.
std::vector<int> FromReset(int attr, bool blank) {
  std::vector<int> p{0};
  if (!blank) {
    if (Bold(attr)) p.push_back(kBoldParam);
    if (Blink(attr)) p.push_back(kBlinkParam);
    if (Colour(attr) != Colour(kAfterReset)) p.push_back(ForegroundParam(attr));
  }
  if (Background(attr) != Background(kAfterReset)) p.push_back(BackgroundParam(attr));
  return p;
}

// From `pen` on: only what changes; none when something must be turned off.
std::optional<std::vector<int>> FromPen(int pen, int attr, bool blank) {
  std::vector<int> p;
  if (!blank) {
    if (Bold(pen) && !Bold(attr)) return std::nullopt;
    if (Blink(pen) && !Blink(attr)) return std::nullopt;
    if (Bold(attr) && !Bold(pen)) p.push_back(kBoldParam);
    if (Blink(attr) && !Blink(pen)) p.push_back(kBlinkParam);
    if (Colour(attr) != Colour(pen)) p.push_back(ForegroundParam(attr));
  }
  if (Background(attr) != Background(pen)) p.push_back(BackgroundParam(attr));
  return p;
}

std::string CursorPosition(pc::Position to) {
  if (to.col == 0) return to.row == 0 ? "\x1b[H" : Sequence({to.row + 1}, 'H');
  return Sequence({to.row + 1, to.col + 1}, 'H');
}

// A relative move of `n` cells by the sequence `final`, the count left out for one.
std::string Relative(int n, char final) { return n == 1 ? Sequence({}, final) : Sequence({n}, final); }

std::string Shorter(std::string a, std::string b) { return b.size() < a.size() ? b : a; }

std::string Across(int from, int to) {
  if (to == from) return "";
  if (to == 0) return "\r";
  if (to > from) return Relative(to - from, 'C');
  return Shorter(Relative(from - to, 'D'), std::string(static_cast<size_t>(from - to), '\b'));
}

std::string UpOrDown(int from, int to) {
  if (to == from) return "";
  if (to < from) return Relative(from - to, 'A');
  return Shorter(Relative(to - from, 'B'), std::string(static_cast<size_t>(to - from), '\n'));
}

void Put(std::string& out, TerminalModel& t, pc::Cell cell) {
  PenChange change = SgrTo(t.pen, cell);
  out += change.bytes;
  t.pen = change.pen;
  AppendGlyph(out, t, cell.ch);
  t.cells[CellIndex(t.cursor)] = pc::Cell{Glyph(cell.ch), static_cast<uint8_t>(t.pen)};
  // Terminals differ in where the cursor stands after the last column.
  if (++t.cursor.col == pc::kScreenCols) t.cursorKnown = false;
}

void MoveTo(std::string& out, TerminalModel& t, pc::Position to) {
  out += MoveBytes(t, to);
  t.cursor = to;
  t.cursorKnown = true;
}

size_t GlyphSize(uint8_t ch) {
  std::string utf8;
  pc::AppendCp437AsUtf8(utf8, Glyph(ch));
  return utf8.size();
}

// What writing the cells from the cursor up to `col` costs, or more than `limit`.
size_t OverwriteCost(const TerminalModel& t, const Cells& wanted, int col, size_t limit) {
  size_t cost = 0;
  int pen = t.pen;
  for (pc::Position p = t.cursor; p.col < col && cost <= limit; ++p.col) {
    PenChange change = SgrTo(pen, wanted[CellIndex(p)]);
    cost += change.bytes.size() + (t.utf8 ? GlyphSize(wanted[CellIndex(p)].ch) : 1);
    pen = change.pen;
  }
  return cost;
}

// Brings the cursor to `at`: by a move, or by writing the few cells before it on
// its row again where that is no longer (they show what they should already).
void Reach(std::string& out, TerminalModel& t, const Cells& wanted, pc::Position at) {
  const bool behindOnRow = t.cursorKnown && t.cursor.row == at.row && t.cursor.col < at.col;
  if (behindOnRow && at.col - t.cursor.col <= kLongestOverwrite) {
    const size_t move = MoveBytes(t, at).size();
    if (OverwriteCost(t, wanted, at.col, move) <= move) {
      while (t.cursor.col < at.col) Put(out, t, wanted[CellIndex(t.cursor)]);
      return;
    }
  }
  MoveTo(out, t, at);
}

// Draws the changed cells of row `row` from `from` to before `to`.
void DrawSpan(std::string& out, TerminalModel& t, const Cells& wanted, int row, int from, int to) {
  for (int col = from; col < to; ++col) {
    const pc::Position at{row, col};
    if (t.cellsKnown && LooksSame(t.cells[CellIndex(at)], wanted[CellIndex(at)])) continue;
    Reach(out, t, wanted, at);
    Put(out, t, wanted[CellIndex(at)]);
  }
}

// Where the row's run of blanks of one background to its end begins (kScreenCols: none).
int BlankEnd(const Cells& wanted, int row) {
  const pc::Cell last = wanted[CellIndex({row, pc::kScreenCols - 1})];
  if (last.ch != kBlank) return pc::kScreenCols;
  int start = pc::kScreenCols - 1;
  while (start > 0) {
    const pc::Cell c = wanted[CellIndex({row, start - 1})];
    if (c.ch != kBlank || Background(c.attr) != Background(last.attr)) break;
    --start;
  }
  return start;
}

bool RowChanged(const TerminalModel& t, const Cells& wanted, int row, int from) {
  if (!t.cellsKnown) return true;
  for (int col = from; col < pc::kScreenCols; ++col)
    if (!LooksSame(t.cells[CellIndex({row, col})], wanted[CellIndex({row, col})])) return true;
  return false;
}

// The row's blank end cleared at once, the cells before it drawn one by one.
void DrawRowWithClear(std::string& out, TerminalModel& t, const Cells& wanted, int row, int blankEnd) {
  DrawSpan(out, t, wanted, row, 0, blankEnd);
  Reach(out, t, wanted, {row, blankEnd});
  const pc::Cell blank = wanted[CellIndex({row, blankEnd})];
  PenChange change = SgrTo(t.pen, blank);
  out += change.bytes;
  out += kClearToEndOfLine;
  t.pen = change.pen;
  for (int col = blankEnd; col < pc::kScreenCols; ++col)
    t.cells[CellIndex({row, col})] = pc::Cell{kBlank, static_cast<uint8_t>(t.pen)};
}

// What drawing one row changes of the model.
struct RowState {
  std::array<pc::Cell, pc::kScreenCols> cells;
  bool cursorKnown;
  pc::Position cursor;
  int pen;

  static RowState Of(const TerminalModel& t, int row) {
    RowState s{{}, t.cursorKnown, t.cursor, t.pen};
    std::copy_n(t.cells.begin() + static_cast<std::ptrdiff_t>(CellIndex({row, 0})), pc::kScreenCols, s.cells.begin());
    return s;
  }
  void Restore(TerminalModel& t, int row) const {
    std::copy(cells.begin(), cells.end(), t.cells.begin() + static_cast<std::ptrdiff_t>(CellIndex({row, 0})));
    t.cursorKnown = cursorKnown;
    t.cursor = cursor;
    t.pen = pen;
  }
};

void DrawRow(std::string& out, TerminalModel& t, const Cells& wanted, int row) {
  const int blankEnd = BlankEnd(wanted, row);
  if (blankEnd == pc::kScreenCols || !RowChanged(t, wanted, row, blankEnd)) {
    DrawSpan(out, t, wanted, row, 0, pc::kScreenCols);
    return;
  }
  // Both ways tried; only this row, the cursor and the pen differ between them.
  const RowState before = RowState::Of(t, row);
  std::string withClear, withoutClear;
  DrawRowWithClear(withClear, t, wanted, row, blankEnd);
  const RowState cleared = RowState::Of(t, row);
  before.Restore(t, row);
  DrawSpan(withoutClear, t, wanted, row, 0, pc::kScreenCols);
  if (withClear.size() < withoutClear.size()) {
    out += withClear;
    cleared.Restore(t, row);
  } else {
    out += withoutClear;
  }
}

void DrawRows(std::string& out, TerminalModel& t, const Cells& wanted, std::optional<pc::Position> cursor) {
  for (int row = 0; row < pc::kScreenRows; ++row) DrawRow(out, t, wanted, row);
  if (cursor) Reach(out, t, wanted, *cursor);
}

// The background most of the blanks have: the one to clear the screen to.
pc::Cell CommonBlank(const Cells& wanted) {
  std::array<int, 8> count{};
  for (pc::Cell c : wanted)
    if (c.ch == kBlank) ++count[static_cast<size_t>(Background(c.attr))];
  int bg = 0;
  for (int i = 1; i < 8; ++i)
    if (count[static_cast<size_t>(i)] > count[static_cast<size_t>(bg)]) bg = i;
  return pc::Cell{kBlank, static_cast<uint8_t>(WithBackground(kAfterReset, bg))};
}

void ClearScreen(std::string& out, TerminalModel& t, pc::Cell blank) {
  PenChange change = SgrTo(t.pen, blank);
  out += change.bytes;
  out += kClearScreen;
  t.pen = change.pen;
  t.cells.fill(pc::Cell{kBlank, static_cast<uint8_t>(t.pen)});
  t.cellsKnown = true;
  t.cursorKnown = false;  // ANSI.SYS homes the cursor, a VT100 leaves it
}

}  // namespace

uint8_t Glyph(uint8_t ch) { return ch == kEscape ? kSubstitute : ch; }

void AppendGlyph(std::string& out, const TerminalModel& t, uint8_t ch) {
  if (t.utf8)
    pc::AppendCp437AsUtf8(out, Glyph(ch));
  else
    out += static_cast<char>(Glyph(ch));
}

bool LooksSame(pc::Cell shown, pc::Cell wanted) {
  if (shown.ch != Glyph(wanted.ch) || Background(shown.attr) != Background(wanted.attr)) return false;
  return wanted.ch == kBlank || shown.attr == wanted.attr;
}

PenChange SgrTo(int pen, pc::Cell cell) {
  const bool blank = cell.ch == kBlank;
  const int attr = cell.attr;
  if (pen != kUnknown && (blank ? Background(pen) == Background(attr) : pen == attr)) return {"", pen};
  std::string best = Sequence(FromReset(attr, blank), 'm');
  int after = blank ? WithBackground(kAfterReset, Background(attr)) : attr;
  if (pen != kUnknown) {
    if (auto delta = FromPen(pen, attr, blank)) {
      std::string s = Sequence(*delta, 'm');
      if (s.size() <= best.size()) {
        best = std::move(s);
        after = blank ? WithBackground(pen, Background(attr)) : attr;
      }
    }
  }
  return {best, after};
}

std::string MoveBytes(const TerminalModel& t, pc::Position to) {
  std::string best = CursorPosition(to);
  if (!t.cursorKnown) return best;
  if (t.cursor == to) return "";
  // A line feed keeps the column on these terminals, a carriage return the row.
  return Shorter(best, Across(t.cursor.col, to.col) + UpOrDown(t.cursor.row, to.row));
}

namespace {

// Whether the terminal shows `wanted` already, with its cursor in place.
bool Shows(const TerminalModel& t, const Cells& wanted, std::optional<pc::Position> cursor) {
  if (!t.cellsKnown || (cursor && !(t.cursorKnown && t.cursor == *cursor))) return false;
  for (size_t i = 0; i < wanted.size(); ++i)
    if (!LooksSame(t.cells[i], wanted[i])) return false;
  return true;
}

}  // namespace

void Draw(std::string& out, TerminalModel& t, const Cells& wanted, std::optional<pc::Position> cursor) {
  if (Shows(t, wanted, cursor)) return;
  TerminalModel kept = t;
  std::string fromShown;
  if (t.cellsKnown) {
    DrawRows(fromShown, kept, wanted, cursor);
    // After a clear every character still takes its byte: no shorter than that.
    const auto characters =
        static_cast<size_t>(std::count_if(wanted.begin(), wanted.end(), [](pc::Cell c) { return c.ch != kBlank; }));
    if (fromShown.size() <= characters + std::strlen(kClearScreen)) {
      out += fromShown;
      t = kept;
      return;
    }
  }
  TerminalModel cleared = t;
  std::string fromClear;
  ClearScreen(fromClear, cleared, CommonBlank(wanted));
  DrawRows(fromClear, cleared, wanted, cursor);
  const bool clearIsShorter = !t.cellsKnown || fromClear.size() < fromShown.size();
  out += clearIsShorter ? fromClear : fromShown;
  t = clearIsShorter ? cleared : kept;
}

}  // namespace node::ansi
