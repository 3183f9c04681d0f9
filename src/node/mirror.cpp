// Video BIOS calls to ANSI for the caller: drawn by difference at each flush, or,
// after RIPscrip commands, followed call by call.
#include "node/mirror.h"

#include <algorithm>

#include "node/terminal.h"
#include "pc/bios.h"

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

// Each cell a character write set: CX of them from the cursor on, running on into
// the next rows.
template <typename Each>
void ForWrittenCells(const pc::Registers& call, const pc::Screen& screen, Each each) {
  pc::Position at = screen.cursor();
  for (int n = 0; n < call.cx && at.row < pc::kScreenRows; ++n) {
    each(at);
    if (++at.col == pc::kScreenCols) at = {at.row + 1, 0};
  }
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
  ansi::Draw(bytes, caller_, wanted_, cursor);
  Send(bytes);
}

void Mirror::AfterVideoCall(const pc::Registers& call, const pc::Screen& screen, pc::Position before) {
  if (following_) {
    FollowCall(call, screen, before);
    return;
  }
  switch (call.ah()) {
    case video::kSetMode: Take(screen, kWholeScreen); break;
    case video::kWriteCharAttr:
    case video::kWriteChar: ForWrittenCells(call, screen, [&](pc::Position at) { Take(screen, {at, at}); }); break;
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
  std::string glyph;
  ansi::AppendGlyph(glyph, caller_, cell.ch);
  Send(glyph);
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
    case video::kWriteChar: ForWrittenCells(call, screen, [&](pc::Position at) { PutCell(at, screen.At(at)); }); break;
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
