// The shared text helpers: upper-casing, blank trimming, whole-number parsing, and
// DOS text files read line by line (line ends, Ctrl-Z, long lines).
#include "common/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/text_file.h"
#include "support/machine_fixture.h"

namespace {

// --- UpCaseText, TrimBlanks, TrimRight ---

TEST(UpCaseText, ChangesOnlyTheLettersAToZ) {
  std::string text = "john Smith-o'neil 1z{`@\x84\xE1";  // ` { @ next to the letters; 0x84 and 0xE1 are CP437 letters
  common::UpCaseText(text);
  EXPECT_EQ(text, "JOHN SMITH-O'NEIL 1Z{`@\x84\xE1");
}

TEST(TrimBlanks, RemovesOnlyCode32OnBothSides) {
  struct Case {
    std::string in, both, right;
  };
  const std::vector<Case> cases = {
      {"  120  ", "120", "  120"},
      {"\t120\t", "\t120\t", "\t120\t"},  // a tab is no blank
      {" \xFF"
       "5\xFF ",
       "\xFF"
       "5\xFF",
       " \xFF"
       "5\xFF"},  // nor is 255
      {"    ", "", ""},
      {"", "", ""},
      {" a b ", "a b", " a b"},
  };
  for (const Case& c : cases) {
    std::string both = c.in, right = c.in;
    common::TrimBlanks(both);
    common::TrimRight(right);
    EXPECT_EQ(both, c.both) << '"' << c.in << '"';
    EXPECT_EQ(right, c.right) << '"' << c.in << '"';
  }
}

// --- ParseInteger ---

struct NumberCase {
  const char* name;
  const char* text;
  std::optional<int32_t> value;
};

class ParseIntegerTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseIntegerTest, ReadsTheWholeText) { EXPECT_EQ(common::ParseInteger(GetParam().text), GetParam().value); }

const NumberCase kNumbers[] = {
    {"Decimal", "120", 120},
    {"Zero", "0", 0},
    {"LeadingZeros", "007", 7},
    {"Plus", "+45", 45},
    {"Minus", "-45", -45},
    {"HexUpper", "$1F", 31},
    {"HexLower", "$ff", 255},
    {"HexNegative", "-$10", -16},
    {"HexPlus", "+$A", 10},
    {"Int32Max", "2147483647", INT32_MAX},
    {"Int32Min", "-2147483648", INT32_MIN},
    {"HexInt32Max", "$7FFFFFFF", INT32_MAX},
    {"AboveInt32", "2147483648", std::nullopt},
    {"BelowInt32", "-2147483649", std::nullopt},
    {"HexAboveInt32", "$80000000", std::nullopt},
    {"ManyDigits", "99999999999999999999999", std::nullopt},
    {"Empty", "", std::nullopt},
    {"SignOnly", "-", std::nullopt},
    {"DollarOnly", "$", std::nullopt},
    {"SignDollar", "-$", std::nullopt},
    {"TwoSigns", "--5", std::nullopt},
    {"SignAfterDollar", "$-5", std::nullopt},
    {"HexDigitInDecimal", "1A", std::nullopt},
    {"BeyondF", "$1G", std::nullopt},
    {"TrailingRemark", "60 minutes", std::nullopt},
    {"TrailingBlank", "5 ", std::nullopt},
    {"InnerBlank", "1 2", std::nullopt},
    {"Decimals", "1.5", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseIntegerTest, ::testing::ValuesIn(kNumbers),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- Text files ---

class TextFileTest : public vorli_test::MachineTest {
 protected:
  // Every line of a file with these bytes, read until the end of the file.
  std::vector<std::string> Lines(const std::string& bytes) {
    WriteFile("T.TXT", bytes);
    common::TextFile file;
    EXPECT_EQ(common::OpenTextFile(file, "T.TXT"), 0);
    std::vector<std::string> lines;
    while (!common::TextEof(file) && lines.size() < kRunaway) lines.push_back(common::TextReadLine(file));
    common::CloseTextFile(file);
    return lines;
  }
  static constexpr size_t kRunaway = 10000;
};

struct LinesCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

class TextFileLines : public TextFileTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(TextFileLines, SplitsAsDosDoes) { EXPECT_EQ(Lines(GetParam().bytes), GetParam().lines); }

using Strings = std::vector<std::string>;
const LinesCase kLineCases[] = {
    {"CrLf", "one\r\ntwo\r\n", Strings{"one", "two"}},
    {"LoneCr", "one\rtwo\r", Strings{"one", "two"}},
    {"LfAloneIsNoLineEnd", "one\ntwo\n", Strings{"one\ntwo\n"}},
    {"LfCrIsLfThenLineEnd", "one\n\rtwo", Strings{"one\n", "two"}},
    {"LastLineWithoutEnd", "one\r\ntwo", Strings{"one", "two"}},
    {"EmptyLines", "\r\n\r\nx\r\n", Strings{"", "", "x"}},
    {"CtrlZEndsTheFile", "one\r\ntw\x1Ao\r\nthree\r\n", Strings{"one", "tw"}},
    {"CtrlZAtLineStart",
     "one\r\n\x1A"
     "two\r\n",
     Strings{"one"}},
    {"OnlyCtrlZ", "\x1A", Strings{}},
    {"Empty", "", Strings{}},
    {"LongLineCut", std::string(300, 'a') + "\r\nnext\r\n", Strings{std::string(255, 'a'), "next"}},
    {"LongLineAcrossBuffer", std::string(5000, 'b') + "\r\n" + "c", Strings{std::string(255, 'b'), "c"}},
    {"CrLfAcrossBuffer", std::string(4095, 'd') + "\r\n" + "e", Strings{std::string(255, 'd'), "e"}},
};

INSTANTIATE_TEST_SUITE_P(Table, TextFileLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(TextFileTest, LineCutAtAShorterMaximum) {
  WriteFile("T.TXT", "abcdefgh\r\nij\r\n");
  common::TextFile file;
  ASSERT_EQ(common::OpenTextFile(file, "T.TXT"), 0);
  EXPECT_EQ(common::TextReadLine(file, 3), "abc");
  EXPECT_EQ(common::TextReadLine(file, 3), "ij");
  EXPECT_TRUE(common::TextEof(file));
  common::CloseTextFile(file);
}

TEST_F(TextFileTest, MissingFileAnswersItsDosCode) {
  common::TextFile file;
  EXPECT_EQ(common::OpenTextFile(file, "NONE.TXT"), 2);
  EXPECT_FALSE(file.Open);
}

}  // namespace
