// The limits file VORLI.CFG: reading its lines into entries, choosing the caller's
// maximum balance and withdrawal per day, and the stop when the file is missing.
#include "door/limits.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "caller/caller_state.h"
#include "support/machine_fixture.h"

namespace {

constexpr const char* kLimitsFile = "VORLI.CFG";
const std::string kThreeLevels = "10=60;30\r\n20=120;60\r\n50=300;100\r\n";

class LimitsTest : public vorli_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    caller::Caller = caller::CallerState{};
  }
  // The caller's two limits with this file and access level.
  std::pair<int16_t, int16_t> LimitsWith(const std::string& file, uint16_t level) {
    WriteFile(kLimitsFile, file);
    caller::Caller.AccessLevel = level;
    door::LoadLimits();
    return {caller::Caller.MaxBalance, caller::Caller.MaxWithdrawalPerDay};
  }
  door::LimitsTable TableOf(const std::string& file) {
    WriteFile(kLimitsFile, file);
    return door::ReadLimitsTable(kLimitsFile);
  }
};

struct LimitsCase {
  const char* name;
  std::string file;
  uint16_t level;
  int16_t maxBalance, maxWithdrawal;
};

class LimitsLookup : public LimitsTest, public ::testing::WithParamInterface<LimitsCase> {};

TEST_P(LimitsLookup, GivesTheCallersLimits) {
  const LimitsCase& c = GetParam();
  const auto [balance, withdrawal] = LimitsWith(c.file, c.level);
  EXPECT_EQ(balance, c.maxBalance);
  EXPECT_EQ(withdrawal, c.maxWithdrawal);
}

// Levels 1 to 25 on lines 1 to 25, each with the limits 10*level+1 / 10*level+2.
std::string TwentyFiveLines() {
  std::string file;
  for (int level = 1; level <= 25; ++level)
    file +=
        std::to_string(level) + "=" + std::to_string(10 * level + 1) + ";" + std::to_string(10 * level + 2) + "\r\n";
  return file;
}

const LimitsCase kLookups[] = {
    // The worked examples: levels 10, 20, 50.
    {"EqualToSecondLine", kThreeLevels, 20, 120, 60},
    {"BetweenLinesTakesTheLineBefore", kThreeLevels, 30, 120, 60},
    {"BelowFirstLine", kThreeLevels, 5, 0, 0},
    {"EqualToFirstLine", kThreeLevels, 10, 60, 30},
    {"AboveEveryLine", kThreeLevels, 60, 1440, 1440},
    {"EqualToLastLine", kThreeLevels, 50, 300, 100},
    {"SysOpAboveEveryLine", kThreeLevels, 255, 1440, 1440},
    // The file's shape.
    {"EmptyFile", "", 20, 1440, 1440},
    {"OnlyCtrlZ", "\x1A", 0, 1440, 1440},
    {"CtrlZEndsTheFile",
     "10=60;30\r\n\x1A"
     "20=120;60\r\n",
     20, 1440, 1440},
    {"LastLineWithoutLineEnd", "10=60;30\r\n20=120;60", 20, 120, 60},
    {"LoneCrEndsALine", "10=60;30\r20=120;60\r", 20, 120, 60},
    {"TrailingEmptyLineIsNoEntry", "10=60;30\r\n\r\n", 20, 1440, 1440},
    {"BlankLinesAreNoEntries", "10=60;30\r\n   \r\n\r\n20=120;60\r\n", 15, 60, 30},
    {"TwentyFiveLinesLevelOnLine23", TwentyFiveLines(), 23, 231, 232},
    {"TwentyFiveLinesLevelOnLine25", TwentyFiveLines(), 25, 251, 252},
    // Order and duplicates.
    {"DuplicateLevelFirstWins", "10=60;30\r\n10=90;45\r\n", 10, 60, 30},
    {"UnsortedStopsAtFirstGreater", "50=300;100\r\n10=60;30\r\n", 10, 0, 0},
    // The numbers.
    {"BlanksAroundNumbers", "  20  =  120  ;  60  \r\n", 20, 120, 60},
    {"TrailingRemarkMakesZero", "20=120;60 minutes a day\r\n", 20, 120, 0},
    {"NegativeLimits", "20=-5;-1\r\n", 20, -5, -1},
    {"HexNumbers", "$14=$78;$3c\r\n", 20, 120, 60},
    {"SixteenBitWrap", "20=65535;70000\r\n", 20, -1, 4464},
    {"NotANumberIsZero", "20=lots;x\r\n", 20, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, LimitsLookup, ::testing::ValuesIn(kLookups),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

using Entry = std::tuple<int, int, int>;  // level, maximum balance, maximum withdrawal per day
Entry EntryOf(const door::LimitsEntry& e) { return {e.Level, e.MaxBalance, e.MaxWithdrawalPerDay}; }
std::vector<Entry> EntriesOf(const door::LimitsTable& table) {
  std::vector<Entry> entries;
  for (const door::LimitsEntry& e : table) entries.push_back(EntryOf(e));
  return entries;
}

TEST_F(LimitsTest, NegativeLevelsAreSignedLevels) {
  const door::LimitsTable table = TableOf("-5=1;2\r\n10=60;30\r\n");
  EXPECT_EQ(EntryOf(door::LimitsFor(table, -5)), Entry(-5, 1, 2));
  EXPECT_EQ(EntryOf(door::LimitsFor(table, -6)), Entry(0, 0, 0));
  EXPECT_EQ(EntryOf(door::LimitsFor(table, 0)), Entry(-5, 1, 2));
}

TEST_F(LimitsTest, MissingPiecesAreEmptyNotLeftOversOfAnEarlierLine) {
  // Long lines first, so that leftovers would be there to take.
  const std::string file =
      "10=60;30  remark remark remark\r\n"
      "20;99\r\n"  // no "="
      "30=77\r\n"  // no ";"
      "40\r\n"     // neither
      "50=300;100\r\n";
  const std::vector<Entry> expected = {{10, 60, 0}, {0, 0, 99}, {30, 0, 0}, {0, 0, 0}, {50, 300, 100}};
  EXPECT_EQ(EntriesOf(TableOf(file)), expected);
}

TEST_F(LimitsTest, SemicolonBeforeTheEqualsSignGivesEmptyBalance) {
  // The ";" is searched in the whole line: the balance piece runs backwards and is empty.
  EXPECT_EQ(EntriesOf(TableOf("5;20=7\r\n")), std::vector<Entry>{Entry(0, 0, 0)});
}

TEST_F(LimitsTest, MissingFileStopsWithExitCodeZero) {
  caller::Caller.AccessLevel = caller::kSysOpLevel;  // the system operator needs it too
  EXPECT_EQ(ExitCodeOf([] { door::LoadLimits(); }), 0);
  EXPECT_EQ(vorli_test::ScreenLines(2), "VORLI.CFG not found! Exiting...\n\n");
}

TEST(ParseNumber, KeepsTheLow16BitsAndSkipsLeadingBlanks) {
  struct Case {
    const char* piece;
    int16_t value;
  };
  const Case cases[] = {
      {"32767", 32767}, {"32768", -32768}, {"65536", 0}, {"-1", -1}, {"$FFFF", -1},     {"$8000", -32768}, {"  12", 12},
      {"12  ", 0},      {"", 0},           {"$", 0},     {"-", 0},   {"2147483648", 0}, {"-32769", 32767}, {"3.5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(door::ParseNumber(c.piece), c.value) << '"' << c.piece << '"';
}

}  // namespace
