// The web caller's character set. The page's terminal speaks UTF-8; the call (the
// log-on's lines and the door) speaks CP437. This is the one place that decides
// who translates: while kRelayTranslates holds, the web listener's relay turns
// every byte from the call into UTF-8 and every character typed into CP437, and
// the door gets no VORLI_CHARSET. Once the door translates for itself
// (VORLI_CHARSET=utf8) and the log-on learns a caller's set, this turns false:
// the relay passes bytes as they are, and a web call (CallSetup::framing raw)
// gets the door VORLI_CHARSET=utf8 and a log-on in UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace node::host {

constexpr bool kRelayTranslates = true;

// Bytes from the call for the page: 0x80-0xFF as the UTF-8 of the character CP437
// shows; controls, escape sequences and ASCII as they are.
void AppendCallBytesAsUtf8(std::string& out, std::string_view cp437);

// What the page sends (UTF-8, one message at a time, a character possibly split
// between two) to CP437 for the call: ASCII as it is, a character CP437 has as
// its byte 0x80-0xFF; any other character, a malformed sequence and a stray byte
// are dropped.
class TypedUtf8 {
 public:
  void Feed(std::string_view utf8, std::string& cp437);

 private:
  int need_ = 0;  // continuation bytes still to come
  char32_t codePoint_ = 0;
  char32_t least_ = 0;  // the least code point the sequence may hold (no overlong forms)
};

}  // namespace node::host
