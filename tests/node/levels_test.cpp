// The levels file: its lines taken or refused with the line's number, the walk
// for a caller's level, the file read from the BBS, and the sample's own file.
#include "node/host/levels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sample_bbs_fixture.h"

namespace {

namespace fs = std::filesystem;
using node::host::Level;
using node::host::LevelsTable;
using node::host::ParseLevels;

constexpr std::optional<int> kUnlimited = std::nullopt;

struct GoodCase {
  const char* name;
  std::string text;
  LevelsTable table;
};

class GoodLevelsTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodLevelsTest, GivesTheTableAndWritesItBackTheSame) {
  const GoodCase& c = GetParam();
  const node::host::ParsedLevels parsed = ParseLevels(c.text);
  ASSERT_TRUE(parsed.table) << "line " << parsed.problem.line << ": " << parsed.problem.what;
  EXPECT_EQ(*parsed.table, c.table);
  const node::host::ParsedLevels again = ParseLevels(node::host::FormatLevels(*parsed.table));
  ASSERT_TRUE(again.table);
  EXPECT_EQ(*again.table, c.table);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GoodLevelsTest,
    ::testing::Values(GoodCase{"OneLevel", "10 60\n", {{{10, 60, std::nullopt}}, std::nullopt}},
                      GoodCase{"PerCallAndUnlimited",
                               "10 60 30\n20 unlimited 45\n255 unlimited unlimited\n",
                               {{{10, 60, 30}, {20, kUnlimited, 45}, {255, kUnlimited, kUnlimited}}, std::nullopt}},
                      GoodCase{"CommentsBlanksTabsAndCrLf",
                               "# minutes per level\r\n\r\n  \t\n\t10\t 60 # Alice\r\n 20 0 0#closed\n# the end",
                               {{{10, 60, std::nullopt}, {20, 0, 0}}, std::nullopt}},
                      GoodCase{"NewLineAnywhere",
                               "10 60\nnew 5\n1440 1440\n",
                               {{{10, 60, std::nullopt}, {1440, 1440, std::nullopt}}, 5}},
                      GoodCase{"LastLineWithoutLineEnd", "0 1440 1", {{{0, 1440, 1}}, std::nullopt}},
                      GoodCase{"HighestLevel", "65535 10", {{{65535, 10, std::nullopt}}, std::nullopt}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct BadCase {
  const char* name;
  std::string text;
  size_t line;
  const char* what;
};

class BadLevelsTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadLevelsTest, NamesTheFirstWrongLineAndWhy) {
  const BadCase& c = GetParam();
  const node::host::ParsedLevels parsed = ParseLevels(c.text);
  EXPECT_FALSE(parsed.table);
  EXPECT_EQ(parsed.problem.line, c.line);
  EXPECT_EQ(parsed.problem.what, c.what);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadLevelsTest,
    ::testing::Values(
        BadCase{"Empty", "", 0, "no level in the file (LEVEL MINUTES-PER-DAY)"},
        BadCase{"OnlyNew", "# none\nnew 10\n", 0, "no level in the file (LEVEL MINUTES-PER-DAY)"},
        BadCase{"LevelAlone", "10 60\n20\n", 2, "no minutes per day: LEVEL MINUTES-PER-DAY [MINUTES-PER-CALL]"},
        BadCase{"FourWords", "10 60 30 5\n", 1, "more than LEVEL MINUTES-PER-DAY [MINUTES-PER-CALL]"},
        BadCase{"Descending", "10 60\n\n50 90\n20 30\n", 4, "level 20 after level 50: the levels must ascend"},
        BadCase{"Twice", "10 60\n10 90\n", 2, "level 10 after level 10: the levels must ascend"},
        BadCase{"MoreThanADay", "10 1441\n", 1, "\"1441\" is no number of minutes (0 to 1440, or unlimited)"},
        BadCase{"Negative", "10 -5\n", 1, "\"-5\" is no number of minutes (0 to 1440, or unlimited)"},
        BadCase{"Signed", "10 +5\n", 1, "\"+5\" is no number of minutes (0 to 1440, or unlimited)"},
        BadCase{"Hex", "10 $3C\n", 1, "\"$3C\" is no number of minutes (0 to 1440, or unlimited)"},
        BadCase{"Capitalised", "10 Unlimited\n", 1, "\"Unlimited\" is no number of minutes (0 to 1440, or unlimited)"},
        BadCase{"BadPerCall", "10 60 1h\n", 1, "\"1h\" is no number of minutes (0 to 1440, or unlimited)"},
        BadCase{"LevelTooHigh", "65536 60\n", 1, "\"65536\" is no access level (0 to 65535)"},
        BadCase{"LevelNotANumber", "ten 60\n", 1, "\"ten\" is no access level (0 to 65535)"},
        BadCase{"OldLimitsLine", "10=60;30\n", 1, "no minutes per day: LEVEL MINUTES-PER-DAY [MINUTES-PER-CALL]"},
        BadCase{"NewWithoutLevel", "new\n10 60\n", 1, "\"new\" wants one access level: new LEVEL"},
        BadCase{"NewTwoLevels", "new 10 20\n10 60\n", 1, "\"new\" wants one access level: new LEVEL"},
        BadCase{"NewTwice", "new 10\n10 60\nnew 20\n", 3, "a second \"new\" line"},
        BadCase{"NewBadLevel", "new -1\n10 60\n", 1, "\"-1\" is no access level (0 to 65535)"},
        BadCase{"ControlCharacter", "10 60\n20\x01 90\n", 2, "a control character in the line"},
        BadCase{"LoneCarriageReturn", "10 60\r20 90\n", 1, "a control character in the line"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct WalkCase {
  uint16_t callerLevel;
  uint16_t lineLevel;
};

class LevelWalkTest : public ::testing::TestWithParam<WalkCase> {};

// The first level at or above the caller's applies; above the last, the last.
TEST_P(LevelWalkTest, TheFirstLevelAtOrAboveApplies) {
  const node::host::ParsedLevels parsed = ParseLevels("10 60\n20 90 60\n50 120\n");
  ASSERT_TRUE(parsed.table);
  EXPECT_EQ(parsed.table->For(GetParam().callerLevel).level, GetParam().lineLevel);
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelWalkTest,
                         ::testing::Values(WalkCase{0, 10}, WalkCase{10, 10}, WalkCase{11, 20}, WalkCase{20, 20},
                                           WalkCase{49, 50}, WalkCase{50, 50}, WalkCase{51, 50}, WalkCase{65535, 50}));

using LevelsFileTest = vorli_test::SampleBbsTest;

TEST_F(LevelsFileTest, TheSampleHasALevelForEachCallerAndTheSystemOperatorUnlimited) {
  EXPECT_EQ(node::host::LevelsFile(), bbs_ / "DATA/vorli-node.levels");
  const std::optional<LevelsTable> table = node::host::LoadLevels(node::host::LevelsFile());
  ASSERT_TRUE(table);
  EXPECT_FALSE(table->newLevel);  // sign-up is off
  for (const sample::User& u : sample::SampleUsers()) {
    SCOPED_TRACE(u.name);
    const Level& level = table->For(u.accessLevel);
    EXPECT_EQ(level.level, u.accessLevel);  // a line of the caller's own
    if (u.accessLevel == 255) {
      EXPECT_EQ(level.perDay, kUnlimited);
    } else {
      ASSERT_TRUE(level.perDay);
      EXPECT_GE(*level.perDay, u.timeLeft);  // what the caller has fits a day
    }
  }
}

TEST_F(LevelsFileTest, NoFileMeansNoTimeKeptAndABadLineNamesTheFileAndTheLine) {
  const fs::path file = node::host::LevelsFile();
  fs::remove(file);
  EXPECT_FALSE(node::host::LoadLevels(file));
  std::ofstream(file) << "10 60\n20 sixty\n";
  try {
    node::host::LoadLevels(file);
    ADD_FAILURE() << "a bad line was taken";
  } catch (const node::host::LevelsFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              file.string() + " line 2: \"sixty\" is no number of minutes (0 to 1440, or unlimited)");
  }
  std::ofstream(file, std::ios::trunc) << "# nothing yet\n";
  EXPECT_THROW(node::host::LoadLevels(file), node::host::LevelsFileError);
  fs::remove(file);
  fs::create_directory(file);  // not a file at all
  EXPECT_THROW(node::host::LoadLevels(file), node::host::LevelsFileError);
}

}  // namespace
