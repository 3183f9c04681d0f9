// The local console mirrored to the caller as an ANSI stream in CP437, following
// the door's video calls in order: characters with SGR colours, line ends as line
// ends, cursor positioning only where the door moved the cursor, clears and
// scrolls repainted from the screen model.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pc/registers.h"
#include "pc/screen.h"

namespace node {

class Mirror {
 public:
  using Output = std::function<void(std::string_view)>;
  explicit Mirror(Output out) : out_(std::move(out)) {}

  // A video call, after the BIOS carried it out on `screen`; `before` is where the
  // cursor stood when the call came.
  void AfterVideoCall(const pc::Registers& call, const pc::Screen& screen, pc::Position before);
  // Bytes went to the caller past the mirror (RIPscrip commands, a screen file):
  // the caller's cursor is wherever they left it, so the next text just flows on.
  void CursorUnknown();
  // The caller's cursor is known to stand at `at` (after a screen file rendered).
  void CursorAt(pc::Position at);
  // Before a wait: the caller's cursor goes where the door's cursor is.
  void FollowCursor(pc::Position cursor);

 private:
  void MoveTo(pc::Position p);
  void PositionAt(pc::Position p);
  void SetAttr(uint8_t attr);
  void PutCell(pc::Position at, pc::Cell cell);
  void Repaint(const pc::Screen& screen, pc::Rect area);
  void ClearScreen(uint8_t attr);

  Output out_;
  bool known_ = false;        // whether term_ is where the caller's cursor is
  bool pendingWrap_ = false;  // the last character went into the last column
  pc::Position term_{};
  int attr_ = -1;  // the SGR attribute last sent; -1: not known
};

}  // namespace node
