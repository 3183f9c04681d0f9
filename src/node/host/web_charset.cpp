// CP437 to UTF-8 for the page, UTF-8 to CP437 for the call.
#include "node/host/web_charset.h"

#include <cstdint>

#include "pc/cp437.h"

namespace node::host {
namespace {

constexpr uint8_t kFirstHigh = 0x80;
constexpr uint8_t kContinuationMask = 0xC0;
constexpr uint8_t kContinuation = 0x80;
constexpr char32_t kLeastTwo = 0x80, kLeastThree = 0x800, kLeastFour = 0x10000;

}  // namespace

void AppendCallBytesAsUtf8(std::string& out, std::string_view cp437) {
  for (const char c : cp437) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < kFirstHigh)
      out += c;
    else
      pc::AppendCp437AsUtf8(out, byte);
  }
}

void TypedUtf8::Feed(std::string_view utf8, std::string& cp437) {
  for (const char c : utf8) {
    const auto byte = static_cast<uint8_t>(c);
    if (need_ > 0 && (byte & kContinuationMask) == kContinuation) {
      codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
      if (--need_ == 0 && codePoint_ >= least_) {
        if (const std::optional<uint8_t> b = pc::Cp437FromUnicode(codePoint_)) cp437 += static_cast<char>(*b);
      }
      continue;
    }
    need_ = 0;  // a sequence cut short is dropped; this byte starts afresh
    if (byte < kFirstHigh) {
      cp437 += c;
    } else if ((byte & 0xE0) == 0xC0) {
      need_ = 1, codePoint_ = byte & 0x1F, least_ = kLeastTwo;
    } else if ((byte & 0xF0) == 0xE0) {
      need_ = 2, codePoint_ = byte & 0x0F, least_ = kLeastThree;
    } else if ((byte & 0xF8) == 0xF0) {
      need_ = 3, codePoint_ = byte & 0x07, least_ = kLeastFour;
    }  // else a stray continuation or a byte UTF-8 never has: dropped
  }
}

}  // namespace node::host
