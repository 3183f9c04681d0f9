// The CP437 table and UTF-8 encoding: known characters, no gaps or duplicates,
// and the way back from typed UTF-8.
#include "pc/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Cp437Test, KnownCharacters) {
  const struct {
    uint8_t byte;
    char32_t shown;
  } cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x03, U'\u2665'}, {0x0D, U'\u266A'}, {0x1A, U'\u2192'}, {0x1F, U'\u25BC'},
      {'A', U'A'},       {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x82, U'\u00E9'}, {0x9E, U'\u20A7'},
      {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'},
      {0xE6, U'\u00B5'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (auto c : cases) EXPECT_EQ(pc::Cp437ToUnicode(c.byte), c.shown) << int(c.byte);
}

TEST(Cp437Test, EveryByteShowsItsOwnPrintableCharacter) {
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {  // NUL shows blank, like the space
    const char32_t cp = pc::Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_TRUE(cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)) << "control code for byte " << b;
    EXPECT_TRUE(seen.insert(cp).second) << "byte " << b << " shows the same as another";
  }
  for (int b = 0x20; b < 0x7F; ++b) EXPECT_EQ(pc::Cp437ToUnicode(static_cast<uint8_t>(b)), char32_t(b));
}

TEST(Cp437Test, Utf8OfScreenBytes) {
  const struct {
    uint8_t byte;
    const char* utf8;
  } cases[] = {
      {'a', "a"}, {0x82, "\xc3\xa9"}, {0xC4, "\xe2\x94\x80"}, {0x01, "\xe2\x98\xba"}, {0x00, " "},
  };
  for (auto c : cases) {
    std::string out = "<";
    pc::AppendCp437AsUtf8(out, c.byte);
    EXPECT_EQ(out, std::string("<") + c.utf8) << int(c.byte);
  }
}

TEST(Cp437Test, Utf8OfEveryLength) {
  std::string out;
  for (char32_t cp : {U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'})
    pc::AppendUtf8(out, cp);
  EXPECT_EQ(out,
            "\x7f"
            "\xc2\x80"
            "\xdf\xbf"
            "\xe0\xa0\x80"
            "\xef\xbf\xbd"
            "\xf0\x90\x80\x80"
            "\xf4\x8f\xbf\xbf");
}

TEST(Cp437Test, TypedCharactersMapBackToTheUpperHalf) {
  for (int b = 0x80; b < 256; ++b) EXPECT_EQ(pc::Cp437FromUnicode(pc::Cp437ToUnicode(static_cast<uint8_t>(b))), b);
  EXPECT_EQ(pc::Cp437FromUnicode(U'\u263A'), std::nullopt);  // a glyph of the control range
  EXPECT_EQ(pc::Cp437FromUnicode(U'A'), std::nullopt);       // ASCII never comes as a sequence
  EXPECT_EQ(pc::Cp437FromUnicode(U'\u20AC'), std::nullopt);  // no euro sign on a PC
}

}  // namespace
