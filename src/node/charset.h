// The caller's character set: code page 437 (the BBS terminals) or UTF-8 (the
// terminals of today). What the door sends is CP437; for a UTF-8 caller it is
// translated on the way out, and what the caller types on the way in. The rules
// the node host uses to find the caller's set at log-on live here too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc/screen.h"

namespace node {

enum class Charset { kCp437, kUtf8 };

constexpr const char* kCharsetVariable = "VORLI_CHARSET";

// "cp437" or "utf8"; nothing for anything else.
std::optional<Charset> ParseCharset(std::string_view text);
const char* CharsetName(Charset charset);

// What a terminal type (telnet TERMINAL-TYPE, an SSH pty request's TERM) says,
// case-blind: the BBS terminals' types ("ansi", "ansi-bbs", "syncterm", "pcansi",
// ...) mean CP437, the xterm-like ones ("xterm", "xterm-256color", "screen",
// "tmux", "linux", "vt100", "rxvt", ...) suggest UTF-8; nothing for others.
std::optional<Charset> CharsetOfTerminalType(std::string_view type);

// The probe: from the line's start, one character in UTF-8 (two bytes, both
// printable in any 8-bit character set), then a request for the cursor's place.
constexpr std::string_view kProbe = "\r\xC3\xA9\x1B[6n";
// What takes the probe's character off the caller's screen again.
constexpr std::string_view kProbeErase = "\r\x1B[K";

// The first cursor position report (ESC [ row ; col R) in what the caller sent,
// other bytes around it ignored; nothing when there is none whole. Numbers of
// more than four digits are no report.
std::optional<pc::Position> FindCursorReport(std::string_view bytes);
// What the report after the probe says: the cursor one column on (column 2)
// means UTF-8, two columns on (column 3) an 8-bit terminal; nothing otherwise.
std::optional<Charset> CharsetOfProbe(pc::Position report);

// Text for a UTF-8 caller from CP437 text: bytes 0x80-0xFF as the characters
// they show, everything else (controls, escape sequences, ASCII) as it is.
void AppendTextAsUtf8(std::string& out, std::string_view cp437);
// Bytes for the caller as `charset` needs them (CP437: as they are).
std::string TextFor(Charset charset, std::string_view cp437);

// Typed UTF-8 to CP437, across reads: ASCII (so every escape sequence) passes as
// it is; a character with a CP437 form 0x80-0xFF becomes that byte; any other
// character, a malformed or overlong sequence and a stray byte are dropped.
class Utf8Keys {
 public:
  void Feed(std::string_view utf8, std::string& cp437);
  // A sequence cut short for good (the caller went quiet or is gone) is dropped.
  void Drop() { need_ = 0; }
  bool Pending() const { return need_ > 0; }

 private:
  int need_ = 0;  // continuation bytes still to come
  int length_ = 0;
  char32_t codePoint_ = 0;
};

}  // namespace node
