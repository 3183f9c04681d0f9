// The local console mirrored to the caller as ANSI in CP437. The mirror keeps what
// the door drew for the caller (the cells its video calls wrote, never what it
// wrote for the local screen only) and a model of the caller's terminal, and at
// each flush sends only the difference. Once bytes of the door's own have gone out
// by the driver's character call (RIPscrip commands), the caller's screen is the
// terminal's to manage: from then on the mirror follows the video calls in order,
// line ends as line ends, so that text flows into a RIPscrip text window.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "node/ansi_bbs.h"
#include "node/charset.h"
#include "pc/registers.h"
#include "pc/screen.h"

namespace node {

class Terminal;

class Mirror {
 public:
  using Output = std::function<void(std::string_view)>;
  explicit Mirror(Output out) : out_(std::move(out)) {}

  // A video call, after the BIOS carried it out on `screen`; `before` is where the
  // cursor stood when the call came.
  void AfterVideoCall(const pc::Registers& call, const pc::Screen& screen, pc::Position before);
  // Bytes of the door's own are about to go to the caller past the mirror: what was
  // drawn goes first, with the caller's cursor where the door's is.
  void BeforeOwnBytes(const pc::Screen& screen);
  // They went: a RIPscrip command (the driver's character call) ...
  void AfterCommandBytes();
  // ... or a picture, which the caller's terminal now shows as `picture` does ...
  void AfterPicture(const Terminal& picture);
  // ... or text of the driver's own: what the caller's screen shows is not known.
  void AfterOwnText();
  // At each flush: the caller's screen is brought up to date, its cursor to `cursor`.
  void Flush(pc::Position cursor);

  // The caller's character set: for UTF-8, every cell drawn goes out as the
  // character it shows (the glyphs of the control range included).
  void SetCharset(Charset charset) { caller_.utf8 = charset == Charset::kUtf8; }

  size_t BytesDrawn() const { return bytesDrawn_; }

 private:
  void Send(std::string_view bytes);
  void Take(const pc::Screen& screen, pc::Rect area);
  void Draw(std::optional<pc::Position> cursor);

  // Following the calls (after RIPscrip commands).
  void FollowCall(const pc::Registers& call, const pc::Screen& screen, pc::Position before);
  void MoveTo(pc::Position p);
  void PositionAt(pc::Position p);
  void SetPen(pc::Cell cell);
  void PutCell(pc::Position at, pc::Cell cell);
  void ClearScreen(uint8_t attr);

  Output out_;
  size_t bytesDrawn_ = 0;
  bool following_ = false;
  ansi::Cells wanted_{};        // what the door drew for the caller
  ansi::TerminalModel caller_;  // what the caller's terminal shows
  // While following: cursorKnown false means the caller's cursor is wherever the
  // last bytes left it, and the next text just flows on.
  bool pendingWrap_ = false;  // the last character went into the last column
};

}  // namespace node
