// libFuzzer target for the numbers of the limits file and the console: any text
// parses as a straightforward reading does, and every 32-bit number reads back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "door/limits.h"
#include "support/reference.h"

namespace {

// The number's text in decimal and in both hexadecimal cases, signed the door's way.
void ReadsBack(int32_t value) {
  const bool negative = value < 0;
  const uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char hex[16];
  char upperHex[16];
  std::snprintf(hex, sizeof hex, "%x", magnitude);
  std::snprintf(upperHex, sizeof upperHex, "%X", magnitude);
  const std::string sign = negative ? "-" : "+";
  std::vector<std::string> texts = {std::to_string(value), sign + std::to_string(magnitude), sign + "$" + hex};
  if (!negative) texts.push_back(std::string("$") + upperHex);
  for (const std::string& text : texts) {
    if (common::ParseInteger(text) != value) std::abort();
    if (door::ParseNumber("  " + text) != static_cast<int16_t>(static_cast<uint16_t>(value))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::optional<int32_t> parsed = common::ParseInteger(text);
  if (parsed != vorli_fuzz::WholeNumber(text)) std::abort();

  // The limits file's pieces: leading blanks skipped, the low 16 bits kept, 0 for no number.
  const size_t first = std::min(text.find_first_not_of(' '), text.size());
  const std::optional<int32_t> piece = vorli_fuzz::WholeNumber(std::string_view(text).substr(first));
  const int16_t expected = piece ? static_cast<int16_t>(static_cast<uint16_t>(*piece)) : 0;
  if (door::ParseNumber(text) != expected) std::abort();

  if (size >= 4) {
    int32_t value;
    std::memcpy(&value, data, sizeof value);
    ReadsBack(value);
  }
  return 0;
}
