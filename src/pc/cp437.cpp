// The CP437 table (one entry per byte) and UTF-8 encoding of screen characters.
// The upper half is the standard code page; the lower half the PC's display glyphs.
#include "pc/cp437.h"

#include <array>

namespace pc {
namespace {

constexpr std::array<char16_t, 256> kCp437 = {
    // 0x00-0x1F: what the video card draws for the control bytes.
    u' ', u'☺', u'☻', u'♥', u'♦', u'♣', u'♠', u'•', u'◘', u'○', u'◙', u'♂', u'♀', u'♪', u'♫', u'☼',
    u'►', u'◄', u'↕', u'‼', u'¶', u'§', u'▬', u'↨', u'↑', u'↓', u'→', u'←', u'∟', u'↔', u'▲', u'▼',
    // 0x20-0x7F: ASCII, with the house glyph at 0x7F.
    u' ', u'!', u'"', u'#', u'$', u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    u'@', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', u'[', u'\\', u']', u'^', u'_',
    u'`', u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', u'{', u'|', u'}', u'~', u'⌂',
    // 0x80-0xFF: accented letters, box drawing, Greek and mathematics.
    u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç', u'ê', u'ë', u'è', u'ï', u'î', u'ì', u'Ä', u'Å',
    u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û', u'ù', u'ÿ', u'Ö', u'Ü', u'¢', u'£', u'¥', u'₧', u'ƒ',
    u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ', u'ª', u'º', u'¿', u'⌐', u'¬', u'½', u'¼', u'¡', u'«', u'»',
    u'░', u'▒', u'▓', u'│', u'┤', u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗', u'╝', u'╜', u'╛', u'┐',
    u'└', u'┴', u'┬', u'├', u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'╧',
    u'╨', u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘', u'┌', u'█', u'▄', u'▌', u'▐', u'▀',
    u'α', u'ß', u'Γ', u'π', u'Σ', u'σ', u'µ', u'τ', u'Φ', u'Θ', u'Ω', u'δ', u'∞', u'φ', u'ε', u'∩',
    u'≡', u'±', u'≥', u'≤', u'⌠', u'⌡', u'÷', u'≈', u'°', u'∙', u'·', u'√', u'ⁿ', u'²', u'■', u'\u00A0',
};

constexpr size_t kFirstHighByte = 0x80;

// UTF-8 lead-byte patterns and the highest code point each length holds.
constexpr char32_t kMax1Byte = 0x7F;
constexpr char32_t kMax2Bytes = 0x7FF;
constexpr char32_t kMax3Bytes = 0xFFFF;
constexpr uint8_t kLead2 = 0xC0;
constexpr uint8_t kLead3 = 0xE0;
constexpr uint8_t kLead4 = 0xF0;
constexpr uint8_t kContinuation = 0x80;
constexpr char32_t kSixBits = 0x3F;

char Byte(char32_t v) { return static_cast<char>(static_cast<uint8_t>(v)); }

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) { return kCp437[byte]; }

void AppendCp437AsUtf8(std::string& out, uint8_t byte) { AppendUtf8(out, kCp437[byte]); }

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp <= kMax1Byte) {
    out += Byte(cp);
  } else if (cp <= kMax2Bytes) {
    out += Byte(kLead2 | (cp >> 6));
    out += Byte(kContinuation | (cp & kSixBits));
  } else if (cp <= kMax3Bytes) {
    out += Byte(kLead3 | (cp >> 12));
    out += Byte(kContinuation | ((cp >> 6) & kSixBits));
    out += Byte(kContinuation | (cp & kSixBits));
  } else {
    out += Byte(kLead4 | (cp >> 18));
    out += Byte(kContinuation | ((cp >> 12) & kSixBits));
    out += Byte(kContinuation | ((cp >> 6) & kSixBits));
    out += Byte(kContinuation | (cp & kSixBits));
  }
}

std::optional<uint8_t> Cp437FromUnicode(char32_t cp) {
  // 128 entries: a straight search costs less than keeping a second table in step.
  for (size_t b = kFirstHighByte; b < kCp437.size(); ++b)
    if (kCp437[b] == cp) return static_cast<uint8_t>(b);
  return std::nullopt;
}

}  // namespace pc
