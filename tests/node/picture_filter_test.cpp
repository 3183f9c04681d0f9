// The picture filter: what an ANSI-BBS picture uses passes byte for byte, the
// sequences that hang, overrun or make a terminal answer go, whole, however the
// file's bytes are split between writes.
#include "node/picture_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/sample_bbs.h"
#include "node/terminal.h"

namespace {

struct FilterCase {
  const char* name;
  std::string in;
  std::string out;
};

std::string Parameters(int count) {
  std::string list = "1";
  for (int i = 1; i < count; ++i) list += ";" + std::to_string(30 + i % 8);
  return list;
}

const std::string kSixteen = "\x1b[" + Parameters(16) + "m";
const std::string kSeventeen = "\x1b[" + Parameters(17) + "m";
const std::string kForty = "\x1b[" + Parameters(40) + "m";

const std::vector<FilterCase> kCases = {
    // What pictures use passes as it is.
    {"Text", "Hello \xDB\xB2\xB0 \x01\x03\x7F\a\b\t", "Hello \xDB\xB2\xB0 \x01\x03\x7F\a\b\t"},
    {"Colours", "\x1b[0;1;33;44mX\x1b[m\x1b[5;37m", "\x1b[0;1;33;44mX\x1b[m\x1b[5;37m"},
    {"Moves", "\x1b[10;5H\x1b[3A\x1b[2B\x1b[4C\x1b[1D\x1b[2E\x1b[F\x1b[5G\x1b[2;3f\x1b[H\x1b[4d",
     "\x1b[10;5H\x1b[3A\x1b[2B\x1b[4C\x1b[1D\x1b[2E\x1b[F\x1b[5G\x1b[2;3f\x1b[H\x1b[4d"},
    {"Erases", "\x1b[2J\x1b[K\x1b[1K\x1b[0J\x1b[3X\x1b[2@\x1b[P\x1b[L\x1b[2M\x1b[S\x1b[T\x1b[Z",
     "\x1b[2J\x1b[K\x1b[1K\x1b[0J\x1b[3X\x1b[2@\x1b[P\x1b[L\x1b[2M\x1b[S\x1b[T\x1b[Z"},
    {"SavedCursor",
     "\x1b[s\x1b[u\x1b"
     "7\x1b"
     "8",
     "\x1b[s\x1b[u\x1b"
     "7\x1b"
     "8"},
    {"WrapAndCursorModes", "\x1b[?7h\x1b[?25l\x1b[?7;25h\x1b[=7l", "\x1b[?7h\x1b[?25l\x1b[?7;25h\x1b[=7l"},
    {"LargestNumbers", "\x1b[9999C\x1b[0001;0080H", "\x1b[9999C\x1b[0001;0080H"},
    {"SixteenParameters", kSixteen + "X", kSixteen + "X"},
    {"RepeatAfterACharacter", "x\x1b[5b\x1b[b", "x\x1b[5b\x1b[b"},
    {"SampleEnd", "\x1b[0m\r\n", "\x1b[0m\r\n"},
    // REP with nothing printed yet: libvterm loops for ever.
    {"RepeatFirst", "\x1b[bX", "X"},
    {"RepeatBeforeAnyCharacter", "\x1b[2J\x1b[5b\x1b[1;1H\r\n\x1b[3bA\x1b[3b", "\x1b[2J\x1b[1;1H\r\nA\x1b[3b"},
    {"RepeatAfterOnlyControls", "\x7F\x01\x1b[4b", "\x7F\x01"},
    // Too many parameters (libvterm writes past its array), or too large ones.
    {"SeventeenParameters", kSeventeen + "X", "X"},
    {"FortyParameters", kForty + "X" + kSixteen, "X" + kSixteen},
    {"FiveDigits", "\x1b[10000CX\x1b[00001C", "X"},
    {"FortyParametersOfRepeat", "x\x1b[" + Parameters(40) + "bY", "xY"},
    // Requests a terminal answers, and modes that change its later drawing.
    {"StatusRequests", "\x1b[6n\x1b[5n\x1b[c\x1b[>c\x1b[=c\x1b[x\x1b[?6nA\x1bZ", "A"},
    {"OtherModes", "\x1b[?1000h\x1b[?1049h\x1b[4h\x1b[20h\x1b[?6h\x1b[?7;1000h\x1b[1;20r\x1b[=1h\x1b[<1hB", "B"},
    {"WindowAndPrinter", "\x1b[18t\x1b[1;2;3t\x1b[5i\x1b[0gC", "C"},
    {"SubParameters", "\x1b[38:5:1m\x1b[1:2HD", "D"},
    {"Intermediates", "\x1b[1 q\x1b[0\"p\x1b[?1$pE", "E"},
    {"LateMarker", "\x1b[1?hF", "F"},
    // Control strings go whole, up to BEL or ST.
    {"Osc", "\x1b]0;title\aA\x1b]2;t\x1b\\B", "AB"},
    {"Dcs", "\x1bP$qm\x1b\\C\x1bP+q544e\aD", "CD"},
    {"OtherStrings", "\x1bXsos\x1b\\\x1b^pm\x1b\\\x1b_apc\x1b\\E", "E"},
    {"ControlsInAString", "\x1b]0;a\r\nb\aF", "F"},
    // Character sets.
    {"CharacterSets", "\x1b(0q\x0eq\x0fq\x1b)B\x1b*<\x1bn\x1b}q", "qqqq"},
    // Sequences cut off, controls inside them.
    {"ControlsInsideASequence", "\x1b[1\r\n;2H", "\r\n\x1b[1;2H"},
    {"CancelledByCan", "\x1b[12\x18X", "\x18X"},
    {"CancelledBySub", "\x1b[12\x1aX\x1b]0;\x1aY", "\x1aX\x1aY"},
    {"EscapeStartsAgain", "\x1b[12\x1b[3CX\x1b\x1b[1m", "\x1b[3CX\x1b[1m"},
    {"StringCutByAnEscape", "\x1b]0;t\x1b[1mX", "\x1b[1mX"},
    {"OtherEscapes",
     "\x1b"
     "cX\x1b"
     "D\x1b"
     "M\x1b=\x1b>\x1b\xDBY",
     "XY"},
    {"AboveAsciiInside", "\x1b[1\xDBmZ", "Z"},
    {"DeleteInside", "\x1b[1\x7F;2H", "\x1b[1;2H"},
    {"UnfinishedAtTheEnd", "A\x1b[1;3", "A"},
    {"UnfinishedString", "A\x1bP1;2|", "A"},
};

class PictureFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(PictureFilterTest, PassesWhatAPictureUses) {
  node::PictureFilter filter;
  EXPECT_EQ(filter.Pass(GetParam().in), GetParam().out);
}

// Split anywhere, the parts pass what the whole does.
TEST_P(PictureFilterTest, PassesTheSameSplitAnywhere) {
  const std::string& in = GetParam().in;
  for (size_t cut = 0; cut <= in.size(); ++cut) {
    node::PictureFilter filter;
    const std::string first = filter.Pass(in.substr(0, cut));
    EXPECT_EQ(first + filter.Pass(in.substr(cut)), GetParam().out) << "split at " << cut;
  }
  node::PictureFilter byByte;
  std::string out;
  for (char ch : in) out += byByte.Pass(std::string_view(&ch, 1));
  EXPECT_EQ(out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureFilterTest, ::testing::ValuesIn(kCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(PictureFilterTest, ThePictureOfTheSampleBbsPassesUnchanged) {
  const std::string picture = sample::SampleAnsiScreen();
  node::PictureFilter filter;
  EXPECT_EQ(filter.Pass(picture), picture);
}

// libvterm given what passed of every case, one after the other on a terminal that
// has printed nothing, returns and answers nothing; the requests as they are make
// it answer.
TEST(PictureFilterTest, WhatPassesMakesATerminalAnswerNothing) {
  node::Terminal raw;
  raw.Feed("x\x1b[6n\x1b[c\x1b[>c\x1bZ");
  ASSERT_NE(raw.TakeAnswers(), "");

  node::PictureFilter filter;
  node::Terminal terminal;
  for (const FilterCase& c : kCases) terminal.Feed(filter.Pass(c.in));
  EXPECT_EQ(terminal.TakeAnswers(), "");
}

}  // namespace
