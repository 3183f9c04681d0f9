// The key decoder: byte sequences to BIOS keys, however the bytes are split up,
// the lone-ESC deadline, Enter forms, Ctrl-C as a break, UTF-8 to CP437.
#include "pc/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace pc::bios {
// Readable failures: "ch 65" or "scan 72".
void PrintTo(Key k, std::ostream* os) { *os << (k.scan ? "scan " : "ch ") << int(k.scan ? k.scan : k.ch); }
}  // namespace pc::bios

namespace {

using pc::KeyDecoder;
using pc::bios::Key;
namespace scan = pc::bios::scan;

constexpr Key kEnter = Key::Char(13);
constexpr Key kEscape = Key::Char(27);

Key C(char c) { return Key::Char(static_cast<uint8_t>(c)); }
Key X(uint8_t s) { return Key::Extended(s); }

std::vector<Key> Keys(const std::string& text) {
  std::vector<Key> keys;
  for (char c : text) keys.push_back(C(c));
  return keys;
}

// Feeds the bytes in the given pieces, then flushes what is still held, as the
// caller does once the escape deadline passes.
std::vector<Key> Decode(const std::vector<std::string>& pieces,
                        KeyDecoder::Charset charset = KeyDecoder::Charset::kUtf8) {
  KeyDecoder decoder(charset);
  std::vector<Key> out;
  for (const std::string& p : pieces) decoder.Feed(p, out);
  decoder.Flush(out);
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"csi arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {X(scan::kUp), X(scan::kDown), X(scan::kRight), X(scan::kLeft)}},
      {"ss3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {X(scan::kUp), X(scan::kDown), X(scan::kRight), X(scan::kLeft)}},
      {"home end letters", "\x1b[H\x1b[F\x1bOH\x1bOF", {X(scan::kHome), X(scan::kEnd), X(scan::kHome), X(scan::kEnd)}},
      {"home end tilde",
       "\x1b[1~\x1b[7~\x1b[4~\x1b[8~",
       {X(scan::kHome), X(scan::kHome), X(scan::kEnd), X(scan::kEnd)}},
      {"editing keypad",
       "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {X(scan::kInsert), X(scan::kDelete), X(scan::kPageUp), X(scan::kPageDown)}},
      {"modifiers ignored", "\x1b[1;5A\x1b[3;2~\x1b[1;3H", {X(scan::kUp), X(scan::kDelete), X(scan::kHome)}},
      {"keys between text", "a\x1b[Db", {C('a'), X(scan::kLeft), C('b')}},
      {"unknown csi dropped", "a\x1b[15~b\x1b[24;5~c", Keys("abc")},
      {"private csi dropped", "\x1b[?1;2cz", Keys("z")},
      {"unknown ss3 dropped", "\x1bOPq", Keys("q")},
      {"lone escape", "\x1b", {kEscape}},
      {"escape then letter", "\x1bx", {kEscape, C('x')}},
      {"escape twice then arrow", "\x1b\x1b\x1b[A", {kEscape, kEscape, X(scan::kUp)}},
      {"incomplete csi given back", "\x1b[1;", {kEscape, C('['), C('1'), C(';')}},
      {"csi cut short by enter", "\x1b[1\r", {kEscape, C('['), C('1'), kEnter}},
      {"overlong sequence given back", "\x1b[11111111111111111111A",
       [] {
         std::vector<Key> k{kEscape};
         for (Key x : Keys("[11111111111111111111A")) k.push_back(x);
         return k;
       }()},
      {"cr lf", "a\r\nb", {C('a'), kEnter, C('b')}},
      {"lone cr", "a\r", {C('a'), kEnter}},
      {"cr nul telnet", std::string("a\r\0b", 4), {C('a'), kEnter, C('b')}},
      {"lone lf", "a\nb", {C('a'), kEnter, C('b')}},
      {"blank lines", "\r\n\r\n\n\r\r", {kEnter, kEnter, kEnter, kEnter, kEnter}},
      {"lone nul dropped", std::string("\0z", 2), Keys("z")},
      {"del and bs kept apart", "\x7f\x08\t", {Key::Char(127), Key::Char(8), Key::Char(9)}},
      {"ctrl-c is no key",
       "a\x03"
       "b",
       Keys("ab")},
      {"utf-8 e acute", "\xc3\xa9", {Key::Char(130)}},
      {"utf-8 box line", "\xe2\x94\x80", {Key::Char(196)}},
      {"utf-8 without cp437 dropped",
       "\xe2\x82\xac"
       "\xf0\x9f\x98\x80"
       "k",
       Keys("k")},
      {"utf-8 control glyph dropped",
       "\xe2\x98\xba"
       "k",
       Keys("k")},
      {"stray cp437 byte passes", "\x82\xc4x", {Key::Char(0x82), Key::Char(0xC4), C('x')}},
      {"overlong utf-8 passes as bytes", "\xc0\xaf", {Key::Char(0xC0), Key::Char(0xAF)}},
      {"surrogate passes as bytes", "\xed\xa0\x80", {Key::Char(0xED), Key::Char(0xA0), Key::Char(0x80)}},
      {"truncated utf-8 given back", "\xc3", {Key::Char(0xC3)}},
  };
  return cases;
}

TEST(KeyDecoderTest, SequencesGiveTheirKeys) {
  for (const Case& c : Cases()) EXPECT_EQ(Decode({c.bytes}), c.keys) << c.name;
}

TEST(KeyDecoderTest, SplitFeedsGiveTheSameKeys) {
  for (const Case& c : Cases()) {
    for (size_t cut = 1; cut < c.bytes.size(); ++cut)
      EXPECT_EQ(Decode({c.bytes.substr(0, cut), c.bytes.substr(cut)}), c.keys) << c.name << " cut at " << cut;
    std::vector<std::string> single;
    for (char b : c.bytes) single.emplace_back(1, b);
    EXPECT_EQ(Decode(single), c.keys) << c.name << " byte by byte";
  }
}

TEST(KeyDecoderTest, HeldEscapeWaitsForTheDeadline) {
  KeyDecoder decoder;
  std::vector<Key> out;
  decoder.Feed("a\x1b", out);
  EXPECT_EQ(out, Keys("a"));
  EXPECT_TRUE(decoder.Pending());  // the caller must set a deadline

  decoder.Feed("[", out);
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed("B", out);
  EXPECT_FALSE(decoder.Pending());
  EXPECT_EQ(out, (std::vector<Key>{C('a'), X(scan::kDown)}));

  out.clear();
  decoder.Feed("\x1b", out);
  EXPECT_TRUE(out.empty());
  decoder.Flush(out);  // deadline passed
  EXPECT_EQ(out, (std::vector<Key>{kEscape}));
  EXPECT_FALSE(decoder.Pending());
  out.clear();
  decoder.Flush(out);  // nothing held: nothing more
  EXPECT_TRUE(out.empty());
}

TEST(KeyDecoderTest, CtrlCIsABreakTakenOnce) {
  KeyDecoder decoder;
  std::vector<Key> out;
  EXPECT_FALSE(decoder.TakeBreak());
  decoder.Feed("x\x03\x03", out);
  EXPECT_EQ(out, Keys("x"));
  EXPECT_TRUE(decoder.TakeBreak());
  EXPECT_FALSE(decoder.TakeBreak());

  // Inside a held escape it still breaks, and the ESC was the Escape key.
  decoder.Feed("\x1b\x03", out);
  EXPECT_EQ(out, (std::vector<Key>{C('x'), kEscape}));
  EXPECT_TRUE(decoder.TakeBreak());
  EXPECT_FALSE(decoder.Pending());
}

TEST(KeyDecoderTest, Cp437InputIsTakenByteForByte) {
  EXPECT_EQ(Decode({"\xc3\xa9\x82"}, KeyDecoder::Charset::kCp437),
            (std::vector<Key>{Key::Char(0xC3), Key::Char(0xA9), Key::Char(0x82)}));
  // Sequences and Enter work the same in both.
  EXPECT_EQ(Decode({"\x1b[A\r\n"}, KeyDecoder::Charset::kCp437), (std::vector<Key>{X(scan::kUp), kEnter}));
}

TEST(KeyDecoderTest, ResetForgetsHeldBytesAndBreak) {
  KeyDecoder decoder;
  std::vector<Key> out;
  decoder.Feed("\x03\r\x1b[", out);
  decoder.Reset();
  EXPECT_FALSE(decoder.Pending());
  EXPECT_FALSE(decoder.TakeBreak());
  out.clear();
  decoder.Feed("\nA", out);  // the LF no longer follows a CR
  EXPECT_EQ(out, (std::vector<Key>{kEnter, C('A')}));
}

}  // namespace
