// Straightforward readings of the door's outside texts, for the fuzz targets to
// hold the door's parsers against: DOS text lines and whole numbers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorli_fuzz {

// The lines of a DOS text file: the file ends at its first Ctrl-Z, a line at a CR,
// and a LF right after a CR is part of that line end. Each line keeps at most `max`
// characters.
inline std::vector<std::string> DosTextLines(std::string_view bytes, size_t max) {
  bytes = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const size_t cr = bytes.find('\r');
    lines.emplace_back(bytes.substr(0, std::min(cr, max)));
    if (cr == std::string_view::npos) break;
    bytes.remove_prefix(cr + 1);
    if (!bytes.empty() && bytes.front() == '\n') bytes.remove_prefix(1);
  }
  return lines;
}

// A whole number as the door writes them: a sign, then decimal digits or "$" and
// hexadecimal digits, and nothing else; nothing outside the 32-bit signed range.
inline std::optional<int32_t> WholeNumber(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const bool hex = !text.empty() && text.front() == '$';
  if (hex) text.remove_prefix(1);
  const std::string_view digits = hex ? "0123456789ABCDEFabcdef" : "0123456789";
  if (text.empty() || text.find_first_not_of(digits) != std::string_view::npos) return std::nullopt;
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));  // leading zeros
  if (text.size() > (hex ? 8u : 10u)) return std::nullopt;                 // more digits than 32 bits hold
  int64_t magnitude = 0;
  for (char ch : text) {
    const size_t digit = digits.find(ch);
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<int64_t>(digit < 16 ? digit : digit - 6);
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace vorli_fuzz
