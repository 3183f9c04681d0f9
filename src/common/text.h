// The small text operations shared by several folders: upper-casing of a to z,
// trimming blanks, and numbers as typed on a console line or read from a text file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

constexpr char kBlank = ' ';

// a..z to A..Z, nothing else.
inline char UpCaseChar(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }
void UpCaseText(std::string& text);
void TrimRight(std::string& text);   // trailing blanks
void TrimBlanks(std::string& text);  // leading, then trailing blanks

// A whole number: an optional sign, then decimal digits or "$" and hexadecimal
// digits, using up the whole text; nothing when it is not one or leaves the
// 32-bit signed range.
std::optional<int32_t> ParseInteger(std::string_view text);

// The first word of a text, blanks before it skipped; empty when there is none.
std::string_view FirstWord(std::string_view text);

}  // namespace common
