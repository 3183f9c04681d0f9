// Video BIOS calls to ANSI for the caller: drawn by difference at each flush, or,
// after RIPscrip commands, followed call by call.
#include "node/mirror.h"

#include <algorithm>

#include "node/terminal.h"
#include "pc/bios.h"
#include "pc/cp437.h"

namespace node {
namespace {

namespace video = pc::bios::video;

constexpr pc::Rect kWholeScreen{{0, 0}, {pc::kScreenRows - 1, pc::kScreenCols - 1}};

pc::Rect CallRect(const pc::Registers& r) {
  auto clampRow = [](int v) { return std::min(v, pc::kScreenRows - 1); };
  auto clampCol = [](int v) { return std::min(v, pc::kScreenCols - 1); };
  return pc::Rect{{clampRow(r.ch()), clampCol(r.cl())}, {clampRow(r.dh()), clampCol(r.dl())}};
}

bool WholeScreen(pc::Rect a) { return a.topLeft == kWholeScreen.topLeft && a.bottomRight == kWholeScreen.bottomRight; }

bool MovesOnly(uint8_t ch) { return ch == video::kCarriageReturn || ch == video::kLineFeed || ch == video::kBackspace; }

// Whether a teletype call from `before` scrolled the whole screen up.
bool TeletypeScrolled(uint8_t ch, pc::Position before) {
  if (before.row != pc::kScreenRows - 1) return false;
  return ch == video::kLineFeed || (!MovesOnly(ch) && before.col == pc::kScreenCols - 1);
}

constexpr uint8_t kEscape = 0x1B;
constexpr char kCsi = '[';

bool FinalByte(char c) { return c >= 0x40 && c <= 0x7E; }

// Where the cursor stands after a control sequence of the drawing subset
// (CUP, CUU, CUD, CUF, CUB; ED, EL and SGR leave it, except that the clear of
// the whole screen leaves it unknown, as the drawing's own model has it).
std::optional<pc::Position> AfterSequence(std::string_view seq, std::optional<pc::Position> cursor) {
  int params[2] = {0, 0};
  size_t count = 0;
  for (size_t i = 2; i + 1 < seq.size() && count < 2; ++i) {
    if (seq[i] == ';') {
      ++count;
      continue;
    }
    if (seq[i] >= '0' && seq[i] <= '9') params[count] = params[count] * 10 + (seq[i] - '0');
  }
  const int n = std::max(params[0], 1);
  switch (seq.back()) {
    case 'H': return pc::Position{n - 1, std::max(params[1], 1) - 1};
    case 'J': return std::nullopt;
    case 'A': return cursor ? std::optional(pc::Position{cursor->row - n, cursor->col}) : cursor;
    case 'B': return cursor ? std::optional(pc::Position{cursor->row + n, cursor->col}) : cursor;
    case 'C': return cursor ? std::optional(pc::Position{cursor->row, cursor->col + n}) : cursor;
    case 'D': return cursor ? std::optional(pc::Position{cursor->row, cursor->col - n}) : cursor;
    default: return cursor;
  }
}

// The drawing's bytes for a UTF-8 caller. They hold sequences, the moves CR, LF
// and BS, and cells; a cell's byte is its CP437 character, which for 0x01-0x1F
// is a glyph, not a control. CR, LF and BS are the only bytes that may be
// either: following the cursor, such a byte is the cell's when the cell wanted
// where the cursor stands shows it, and a move otherwise.
std::string DrawnAsUtf8(std::string_view drawn, std::optional<pc::Position> cursor, const ansi::Cells& wanted) {
  std::string out;
  out.reserve(drawn.size() + drawn.size() / 2);
  for (size_t i = 0; i < drawn.size(); ++i) {
    const auto b = static_cast<uint8_t>(drawn[i]);
    if (b == kEscape && i + 1 < drawn.size() && drawn[i + 1] == kCsi) {
      size_t end = i + 2;
      while (end < drawn.size() && !FinalByte(drawn[end])) ++end;
      const std::string_view seq = drawn.substr(i, end + 1 - i);
      out += seq;
      cursor = AfterSequence(seq, cursor);
      i = end;
      continue;
    }
    const bool maybeMove = b == video::kCarriageReturn || b == video::kLineFeed || b == video::kBackspace;
    const bool cell = cursor && cursor->row >= 0 && cursor->row < pc::kScreenRows && cursor->col >= 0 &&
                      cursor->col < pc::kScreenCols && ansi::Glyph(wanted[ansi::CellIndex(*cursor)].ch) == b;
    if (maybeMove && !cell) {
      out += static_cast<char>(b);
      if (cursor && b == video::kCarriageReturn) cursor->col = 0;
      if (cursor && b == video::kLineFeed) ++cursor->row;
      if (cursor && b == video::kBackspace) --cursor->col;
      continue;
    }
    pc::AppendCp437AsUtf8(out, b);
    if (cursor && ++cursor->col == pc::kScreenCols) cursor.reset();  // terminals differ here
  }
  return out;
}

}  // namespace

void Mirror::Send(std::string_view bytes) {
  bytesDrawn_ += bytes.size();
  out_(bytes);
}

void Mirror::Take(const pc::Screen& screen, pc::Rect area) {
  for (int row = area.topLeft.row; row <= area.bottomRight.row; ++row)
    for (int col = area.topLeft.col; col <= area.bottomRight.col; ++col)
      wanted_[ansi::CellIndex({row, col})] = screen.At({row, col});
}

void Mirror::Draw(std::optional<pc::Position> cursor) {
  std::string bytes;
  const std::optional<pc::Position> from =
      caller_.cursorKnown ? std::optional<pc::Position>(caller_.cursor) : std::nullopt;
  ansi::Draw(bytes, caller_, wanted_, cursor);
  Send(charset_ == Charset::kUtf8 ? DrawnAsUtf8(bytes, from, wanted_) : bytes);
}

void Mirror::AfterVideoCall(const pc::Registers& call, const pc::Screen& screen, pc::Position before) {
  if (following_) {
    FollowCall(call, screen, before);
    return;
  }
  switch (call.ah()) {
    case video::kSetMode: Take(screen, kWholeScreen); break;
    case video::kWriteCharAttr:
    case video::kWriteChar: {
      // Written from the cursor on, CX cells, running on into the next rows.
      pc::Position at = screen.cursor();
      for (int n = 0; n < call.cx && at.row < pc::kScreenRows; ++n) {
        Take(screen, {at, at});
        if (++at.col == pc::kScreenCols) at = {at.row + 1, 0};
      }
      break;
    }
    case video::kTeletype:
      if (call.al() == video::kBell) {
        Draw(std::nullopt);
        Send("\a");
      } else if (TeletypeScrolled(call.al(), before)) {
        Take(screen, kWholeScreen);
      } else if (!MovesOnly(call.al())) {
        Take(screen, {before, before});
      }
      break;
    case video::kScrollUp:
    case video::kScrollDown: Take(screen, CallRect(call)); break;
    default: break;  // cursor moves go out with the next flush
  }
}

void Mirror::BeforeOwnBytes(const pc::Screen& screen) {
  if (!following_) Draw(screen.cursor());
}

void Mirror::AfterCommandBytes() {
  following_ = true;
  caller_.cursorKnown = false;
  pendingWrap_ = false;
}

void Mirror::AfterPicture(const Terminal& picture) {
  caller_.cursor = picture.Cursor();
  caller_.cursorKnown = true;
  caller_.pen = ansi::kUnknown;
  pendingWrap_ = false;
  if (following_) return;
  wanted_ = caller_.cells = picture.Cells();
  caller_.cellsKnown = true;
}

void Mirror::AfterOwnText() {
  caller_.cellsKnown = caller_.cursorKnown = false;
  pendingWrap_ = false;
}

void Mirror::Flush(pc::Position cursor) {
  if (!following_)
    Draw(cursor);
  else if (caller_.cursorKnown)
    MoveTo(cursor);
}

// --- following the calls -----------------------------------------------------

// Line ends and backspaces go as themselves, so that text keeps flowing where the
// caller's terminal puts it (a RIPscrip text window); other moves as positions.
void Mirror::MoveTo(pc::Position p) {
  pc::Position& term = caller_.cursor;
  if (!caller_.cursorKnown) {
    caller_.cursorKnown = true;
    pendingWrap_ = false;
    term = p;
    return;
  }
  if (pendingWrap_) {
    PositionAt(p);
    return;
  }
  if (p == term) return;
  if (p.row == term.row && p.col == 0)
    Send("\r");
  else if (p.row == term.row && p.col == term.col - 1)
    Send("\b");
  else if (p.row == term.row + 1 && p.col == term.col)
    Send("\n");
  else if (p.row == term.row + 1 && p.col == 0)
    Send("\r\n");
  else {
    PositionAt(p);
    return;
  }
  term = p;
}

void Mirror::PositionAt(pc::Position p) {
  Send("\x1b[" + std::to_string(p.row + 1) + ';' + std::to_string(p.col + 1) + 'H');
  caller_.cursor = p;
  caller_.cursorKnown = true;
  pendingWrap_ = false;
}

void Mirror::SetPen(pc::Cell cell) {
  ansi::PenChange change = ansi::SgrTo(caller_.pen, cell);
  Send(change.bytes);
  caller_.pen = change.pen;
}

void Mirror::PutCell(pc::Position at, pc::Cell cell) {
  MoveTo(at);
  SetPen(cell);
  const uint8_t glyph = ansi::Glyph(cell.ch);
  if (charset_ == Charset::kUtf8) {
    std::string utf8;
    pc::AppendCp437AsUtf8(utf8, glyph);
    Send(utf8);
  } else {
    const char ch = static_cast<char>(glyph);
    Send(std::string_view(&ch, 1));
  }
  // A terminal holds its cursor on the last column until the next character comes,
  // and terminals differ in what comes next: the next move is an explicit one.
  if (caller_.cursor.col + 1 < pc::kScreenCols)
    ++caller_.cursor.col;
  else
    pendingWrap_ = true;
}

void Mirror::ClearScreen(uint8_t attr) {
  SetPen(pc::Cell{' ', attr});
  Send("\x1b[2J\x1b[H");
  caller_.cursor = {0, 0};
  caller_.cursorKnown = true;
  pendingWrap_ = false;
}

void Mirror::FollowCall(const pc::Registers& call, const pc::Screen& screen, pc::Position before) {
  switch (call.ah()) {
    case video::kSetMode:
      caller_.pen = ansi::kUnknown;
      ClearScreen(pc::attr::kDefault);
      break;
    case video::kWriteCharAttr:
    case video::kWriteChar: {
      pc::Position at = screen.cursor();
      for (int n = 0; n < call.cx && at.row < pc::kScreenRows; ++n) {
        PutCell(at, screen.At(at));
        if (++at.col == pc::kScreenCols) at = {at.row + 1, 0};
      }
      break;
    }
    case video::kTeletype:
      if (call.al() == video::kBell)
        Send("\a");
      else if (!MovesOnly(call.al()))
        PutCell(before, screen.At(before));
      break;
    case video::kScrollUp:
    case video::kScrollDown: {
      const pc::Rect area = CallRect(call);
      if (call.al() == 0 && WholeScreen(area)) {
        ClearScreen(call.bh());
        break;
      }
      for (int row = area.topLeft.row; row <= area.bottomRight.row; ++row)
        for (int col = area.topLeft.col; col <= area.bottomRight.col; ++col) PutCell({row, col}, screen.At({row, col}));
      break;
    }
    default: break;  // cursor moves go out lazily, with the next text
  }
}

}  // namespace node
