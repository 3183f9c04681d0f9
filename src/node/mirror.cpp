// Video BIOS calls to ANSI for the caller.
#include "node/mirror.h"

#include "pc/bios.h"
#include "pc/terminal_draw.h"

namespace node {
namespace {

namespace video = pc::bios::video;
constexpr uint8_t kEscape = 27;
constexpr char kSubstitute = '.';  // shown for an ESC written as a character

pc::Rect CallRect(const pc::Registers& r) {
  auto clampRow = [](int v) { return std::min(v, pc::kScreenRows - 1); };
  auto clampCol = [](int v) { return std::min(v, pc::kScreenCols - 1); };
  return pc::Rect{{clampRow(r.ch()), clampCol(r.cl())}, {clampRow(r.dh()), clampCol(r.dl())}};
}

bool WholeScreen(pc::Rect a) {
  return a.topLeft == pc::Position{0, 0} && a.bottomRight == pc::Position{pc::kScreenRows - 1, pc::kScreenCols - 1};
}

}  // namespace

void Mirror::CursorUnknown() { known_ = false; }

void Mirror::CursorAt(pc::Position at) {
  known_ = true;
  pendingWrap_ = false;
  term_ = at;
}

void Mirror::FollowCursor(pc::Position cursor) {
  if (known_) MoveTo(cursor);
}

// Line ends and backspaces go as themselves, so that text keeps flowing where the
// caller's terminal puts it (a RIPscrip text window); other moves as positions.
void Mirror::MoveTo(pc::Position p) {
  if (!known_) {
    CursorAt(p);
    return;
  }
  if (pendingWrap_) {
    PositionAt(p);
    return;
  }
  if (p == term_) return;
  if (p.row == term_.row && p.col == 0)
    out_("\r");
  else if (p.row == term_.row && p.col == term_.col - 1)
    out_("\b");
  else if (p.row == term_.row + 1 && p.col == term_.col)
    out_("\n");
  else if (p.row == term_.row + 1 && p.col == 0)
    out_("\r\n");
  else {
    PositionAt(p);
    return;
  }
  term_ = p;
}

void Mirror::PositionAt(pc::Position p) {
  out_("\x1b[" + std::to_string(p.row + 1) + ';' + std::to_string(p.col + 1) + 'H');
  CursorAt(p);
}

void Mirror::SetAttr(uint8_t attr) {
  if (attr_ == attr) return;
  out_(pc::SgrFor(attr));
  attr_ = attr;
}

void Mirror::PutCell(pc::Position at, pc::Cell cell) {
  MoveTo(at);
  SetAttr(cell.attr);
  const char ch = cell.ch == kEscape ? kSubstitute : static_cast<char>(cell.ch);
  out_(std::string_view(&ch, 1));
  // A terminal holds its cursor on the last column until the next character comes,
  // and terminals differ in what comes next: the next move is an explicit one.
  if (term_.col + 1 < pc::kScreenCols)
    ++term_.col;
  else
    pendingWrap_ = true;
}

void Mirror::Repaint(const pc::Screen& screen, pc::Rect area) {
  for (int row = area.topLeft.row; row <= area.bottomRight.row; ++row)
    for (int col = area.topLeft.col; col <= area.bottomRight.col; ++col) PutCell({row, col}, screen.At({row, col}));
}

void Mirror::ClearScreen(uint8_t attr) {
  SetAttr(attr);
  out_("\x1b[2J\x1b[H");
  CursorAt({0, 0});
}

void Mirror::AfterVideoCall(const pc::Registers& call, const pc::Screen& screen, pc::Position before) {
  switch (call.ah()) {
    case video::kSetMode:
      attr_ = -1;
      ClearScreen(pc::attr::kDefault);
      break;
    case video::kWriteCharAttr:
    case video::kWriteChar: {
      // Written from the cursor on, CX cells, running on into the next rows.
      pc::Position at = screen.cursor();
      for (int n = 0; n < call.cx && at.row < pc::kScreenRows; ++n) {
        PutCell(at, screen.At(at));
        if (++at.col == pc::kScreenCols) at = {at.row + 1, 0};
      }
      break;
    }
    case video::kTeletype:
      if (call.al() == video::kBell)
        out_("\a");
      else if (call.al() != video::kCarriageReturn && call.al() != video::kLineFeed && call.al() != video::kBackspace)
        PutCell(before, screen.At(before));
      break;
    case video::kScrollUp:
    case video::kScrollDown: {
      const pc::Rect area = CallRect(call);
      if (call.al() == 0 && WholeScreen(area))
        ClearScreen(call.bh());
      else
        Repaint(screen, area);
      break;
    }
    default: break;  // cursor moves go out lazily, with the next text
  }
}

}  // namespace node
