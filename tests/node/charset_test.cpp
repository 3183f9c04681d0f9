// The caller's character set: the terminal-type rule, the probe's report, and
// the translations both ways.
#include "node/charset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "node/terminal.h"

namespace {

using node::Charset;

struct TypeCase {
  const char* type;
  std::optional<Charset> charset;
};

TEST(CharsetTest, TheTerminalTypeSaysCp437ForBbsTerminalsAndUtf8ForXtermLikeOnes) {
  const TypeCase cases[] = {
      {"ansi", Charset::kCp437},
      {"ANSI-BBS", Charset::kCp437},
      {"syncterm", Charset::kCp437},
      {"PCANSI", Charset::kCp437},
      {"xterm", Charset::kUtf8},
      {"XTERM-256COLOR", Charset::kUtf8},
      {"screen", Charset::kUtf8},
      {"screen.xterm-256color", Charset::kUtf8},
      {"tmux-256color", Charset::kUtf8},
      {"linux", Charset::kUtf8},
      {"vt100", Charset::kUtf8},
      {"rxvt-unicode", Charset::kUtf8},
      {"", std::nullopt},
      {"dumb", std::nullopt},
      {"ansix", std::nullopt},
      {"unknown", std::nullopt},
      {"xterminal", std::nullopt},
  };
  for (const TypeCase& c : cases) EXPECT_EQ(node::CharsetOfTerminalType(c.type), c.charset) << c.type;
}

struct ProbeCase {
  const char* reply;
  std::optional<Charset> charset;
};

TEST(CharsetTest, TheProbesReportSaysWhereTheCursorWent) {
  const ProbeCase cases[] = {
      {"\x1B[5;2R", Charset::kUtf8},            // one column: UTF-8
      {"\x1B[24;3R", Charset::kCp437},          // one per byte: an 8-bit terminal
      {"typed\x1B[1;2Rlater", Charset::kUtf8},  // keys around it
      {"\x1B[1;\x1B[3;2R", Charset::kUtf8},     // a report cut short, then a whole one
      {"\x1B[1;5R", std::nullopt},              // neither
      {"\x1B[1;2", std::nullopt},               // not whole
      {"\x1B[;2R", std::nullopt},               // no row
      {"\x1B[1;00002R", std::nullopt},          // too many digits
      {"\x1B"
       "1;2R",
       std::nullopt},  // no bracket
      {"", std::nullopt},
  };
  for (const ProbeCase& c : cases) {
    const std::optional<pc::Position> report = node::FindCursorReport(c.reply);
    EXPECT_EQ(report ? node::CharsetOfProbe(*report) : std::nullopt, c.charset) << c.reply;
  }
  ASSERT_TRUE(node::FindCursorReport("\x1B[24;80R"));
  EXPECT_EQ(*node::FindCursorReport("\x1B[24;80R"), (pc::Position{23, 79}));
}

// The probe's own character is two bytes of UTF-8, printable in any 8-bit set.
TEST(CharsetTest, TheProbeMovesAUtf8TerminalOneColumnAndACp437TerminalTwo) {
  for (Charset charset : {Charset::kUtf8, Charset::kCp437}) {
    node::Terminal terminal(charset);
    terminal.Feed("abc");
    terminal.Feed(node::kProbe.substr(0, node::kProbe.find('\x1B')));
    EXPECT_EQ(node::CharsetOfProbe(terminal.Cursor()), charset);
  }
}

struct KeysCase {
  const char* typed;
  const char* cp437;
};

TEST(CharsetTest, TypedUtf8BecomesCp437) {
  const KeysCase cases[] = {
      {"abc\r", "abc\r"},
      {"\x1B[A\x1B[3~", "\x1B[A\x1B[3~"},            // escape sequences as they are
      {"\xC3\xA9", "\x82"},                          // é
      {"\xC3\x9C\xC3\xA4\xC3\x9F", "\x9A\x84\xE1"},  // Ü ä ß
      {"\xE2\x94\x80", "\xC4"},                      // a frame's line
      {"\xE2\x82\xAC!", "!"},                        // € has no CP437 form
      {"\xE2\x98\xBA", ""},                          // ☺: a glyph of the control range, never a control key
      {"\xC0\x81\xE0\x80\x80", ""},                  // overlong
      {"\xED\xA0\x80", ""},                          // a surrogate
      {"\xF4\x90\x80\x80", ""},                      // past U+10FFFF
      {"\x80\xBFx", "x"},                            // stray continuations
      {"\xC3x\xC3\xA9", "x\x82"},                    // cut short by ASCII
      {"\xC3\xE2\x94\x80", "\xC4"},                  // cut short by another start
  };
  for (const KeysCase& c : cases) {
    node::Utf8Keys keys;
    std::string out;
    keys.Feed(c.typed, out);
    EXPECT_EQ(out, c.cp437) << c.typed;
  }
  // A character split across reads.
  node::Utf8Keys keys;
  std::string out;
  keys.Feed("\xE2\x94", out);
  EXPECT_TRUE(keys.Pending());
  keys.Feed("\x80", out);
  EXPECT_EQ(out, "\xC4");
  EXPECT_FALSE(keys.Pending());
}

TEST(CharsetTest, TextGoesOutInTheCallersCharset) {
  const std::string frame = "\x1B[1;31m\xDA\xC4\xBF\r\n";
  EXPECT_EQ(node::TextFor(Charset::kCp437, frame), frame);
  EXPECT_EQ(node::TextFor(Charset::kUtf8, frame), "\x1B[1;31m\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\r\n");
  for (const char* name : {"cp437", "utf8"}) EXPECT_STREQ(node::CharsetName(*node::ParseCharset(name)), name);
  for (const char* bad : {"", "UTF8", "utf-8", "cp437 ", "latin1"}) EXPECT_FALSE(node::ParseCharset(bad)) << bad;
}

}  // namespace
