// Code page 437, the PC's character set: each byte as the Unicode character it
// shows on screen, UTF-8 output of screen bytes, and the way back for typed text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pc {

// Characters of code page 437 that the door draws with.
namespace cp437 {
constexpr char kHorizontalLine = '\xC4';
}  // namespace cp437

// The character a CP437 byte shows. Bytes 0x01-0x1F and 0x7F are the PC's glyphs
// (smileys, card suits, arrows, the house), not control codes; 0x00 shows blank.
char32_t Cp437ToUnicode(uint8_t byte);

// Appends the UTF-8 of the character a CP437 byte shows.
void AppendCp437AsUtf8(std::string& out, uint8_t byte);

// Appends the UTF-8 encoding of one code point (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t codePoint);

// The CP437 byte 0x80-0xFF that shows `codePoint`, for text typed on a UTF-8
// terminal; nothing when the PC has no such character. The glyphs of the control
// range are left out on purpose: typing one must not become a control key.
std::optional<uint8_t> Cp437FromUnicode(char32_t codePoint);

}  // namespace pc
