// The day: dates, the day file's lines, the file written whole under its lock and
// refused whole when damaged, and the log-on rule on injected dates (a leap day, a
// year's end, a clock set back).
#include "node/host/days.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "sample_bbs_fixture.h"

namespace {

namespace fs = std::filesystem;
using node::host::Date;
using node::host::DayEntry;
using node::host::Level;
using node::host::ParseDate;

struct DateCase {
  const char* text;
  std::optional<Date> date;
};

class DateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTest, OnlyRealDatesAreTaken) {
  EXPECT_EQ(ParseDate(GetParam().text), GetParam().date);
  if (GetParam().date) {
    EXPECT_EQ(node::host::DateText(*GetParam().date), GetParam().text);
  }
}

INSTANTIATE_TEST_SUITE_P(Dates, DateTest,
                         ::testing::Values(DateCase{"2026-12-31", Date{2026, 12, 31}},
                                           DateCase{"2028-02-29", Date{2028, 2, 29}},
                                           DateCase{"2000-02-29", Date{2000, 2, 29}},
                                           DateCase{"2027-02-29", std::nullopt}, DateCase{"2100-02-29", std::nullopt},
                                           DateCase{"2026-04-31", std::nullopt}, DateCase{"2026-13-01", std::nullopt},
                                           DateCase{"2026-00-10", std::nullopt}, DateCase{"0000-01-01", std::nullopt},
                                           DateCase{"2026-1-01", std::nullopt}, DateCase{"2026/01/01", std::nullopt},
                                           DateCase{"+026-01-01", std::nullopt}));

struct DaysCase {
  const char* name;
  std::string text;
  size_t entries;
  const char* problem;  // "" for a table
};

class DayLinesTest : public ::testing::TestWithParam<DaysCase> {};

TEST_P(DayLinesTest, AFileIsTakenWholeOrRefusedWithItsFirstWrongLine) {
  const node::host::ParsedDays parsed = node::host::ParseDays(GetParam().text);
  EXPECT_EQ(parsed.problem, GetParam().problem);
  if (*GetParam().problem == '\0') {
    ASSERT_TRUE(parsed.table);
    EXPECT_EQ(parsed.table->entries.size(), GetParam().entries);
    EXPECT_EQ(node::host::FormatDays(*parsed.table), GetParam().text);
  } else {
    EXPECT_FALSE(parsed.table);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DayLinesTest,
    ::testing::Values(
        DaysCase{"Empty", "", 0, ""}, DaysCase{"Two", "ALICE SMITH\t2026-12-26\t15\nBOB JONES\t2028-02-29\t0\n", 2, ""},
        DaysCase{"NoLineEnd", "ALICE\t2026-12-26\t15", 0, "line 1: no line end"},
        DaysCase{"TwoFields", "ALICE\t2026-12-26\n", 0, "line 1: not NAME<TAB>YYYY-MM-DD<TAB>MINUTES"},
        DaysCase{"FourFields", "ALICE\t2026-12-26\t1\t2\n", 0, "line 1: not NAME<TAB>YYYY-MM-DD<TAB>MINUTES"},
        DaysCase{"LowerCase", "ALICE\t2026-12-26\t1\nBob\t2026-12-26\t1\n", 0,
                 "line 2: not an upper-cased name of 1 to 30 characters"},
        DaysCase{"NoDate", "ALICE\t2027-02-29\t1\n", 0, "line 1: \"2027-02-29\" is no date (YYYY-MM-DD)"},
        DaysCase{"NegativeMinutes", "ALICE\t2026-12-26\t-1\n", 0, "line 1: \"-1\" is no number of minutes"},
        DaysCase{"LeadingZero", "ALICE\t2026-12-26\t07\n", 0, "line 1: \"07\" is no number of minutes"},
        DaysCase{"Twice", "ALICE\t2026-12-26\t1\nALICE\t2026-12-27\t2\n", 0, "line 2: a second line for ALICE"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---------------------------------------------------------------------------
// The rule at log-on.

constexpr Date kYearEnd{2026, 12, 31}, kNewYear{2027, 1, 1}, kLeapEve{2028, 2, 28}, kLeapDay{2028, 2, 29},
    kMarchFirst{2028, 3, 1};

struct RuleCase {
  const char* name;
  Level level;
  int16_t timeLeft;              // USER.SL2's field before the log-on
  std::optional<DayEntry> last;  // the day file's entry
  Date today;
  int16_t wantLeft, wantCall;
  bool wantRefused;
  DayEntry wantDay;
};

class LogOnRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(LogOnRuleTest, GivesTheDaysMinutesOnANewDateAndKeepsWhatIsLeftOnTheSame) {
  const RuleCase& c = GetParam();
  const node::host::LogOnTime t = node::host::TimeAtLogOn(c.level, " alice smith ", c.timeLeft, c.last, c.today);
  EXPECT_EQ(t.timeLeft, c.wantLeft);
  EXPECT_EQ(t.callMinutes, c.wantCall);
  EXPECT_EQ(t.refused, c.wantRefused);
  EXPECT_EQ(t.day, c.wantDay);
}

const DayEntry kUsedOnYearEnd{"ALICE SMITH", kYearEnd, 50};
const DayEntry kUsedOnLeapDay{"ALICE SMITH", kLeapDay, 20};

INSTANTIATE_TEST_SUITE_P(
    Rule, LogOnRuleTest,
    ::testing::Values(
        RuleCase{"NeverCalled", {10, 60, {}}, 5, std::nullopt, kYearEnd, 60, 60, false, {"ALICE SMITH", kYearEnd, 0}},
        RuleCase{"SameDateKeepsWhatIsLeft", {10, 60, {}}, 10, kUsedOnYearEnd, kYearEnd, 10, 10, false, kUsedOnYearEnd},
        RuleCase{"NewYearGivesTheDay",
                 {10, 60, {}},
                 0,
                 kUsedOnYearEnd,
                 kNewYear,
                 60,
                 60,
                 false,
                 {"ALICE SMITH", kNewYear, 0}},
        RuleCase{"LeapEveToLeapDayIsANewDate",
                 {10, 60, {}},
                 3,
                 DayEntry{"ALICE SMITH", kLeapEve, 57},
                 kLeapDay,
                 60,
                 60,
                 false,
                 {"ALICE SMITH", kLeapDay, 0}},
        RuleCase{"LeapDayAgainIsTheSame", {10, 60, {}}, 40, kUsedOnLeapDay, kLeapDay, 40, 40, false, kUsedOnLeapDay},
        RuleCase{"LeapDayToMarchIsANewDate",
                 {10, 60, {}},
                 40,
                 kUsedOnLeapDay,
                 kMarchFirst,
                 60,
                 60,
                 false,
                 {"ALICE SMITH", kMarchFirst, 0}},
        RuleCase{
            "ClockSetBackIsNoNewDay", {10, 60, {}}, 0, kUsedOnYearEnd, Date{2026, 12, 30}, 0, 0, true, kUsedOnYearEnd},
        RuleCase{"NoMinutesLeftIsRefused", {10, 60, {}}, 0, kUsedOnYearEnd, kYearEnd, 0, 0, true, kUsedOnYearEnd},
        RuleCase{"BelowZeroCountsAsNone", {10, 60, {}}, -4, kUsedOnYearEnd, kYearEnd, 0, 0, true, kUsedOnYearEnd},
        RuleCase{"AWithdrawalAboveTheDayStaysOnTheSameDate",
                 {10, 60, {}},
                 95,
                 kUsedOnYearEnd,
                 kYearEnd,
                 95,
                 95,
                 false,
                 kUsedOnYearEnd},
        RuleCase{"PerCallCapsTheCallNotTheDay",
                 {20, 90, 60},
                 5,
                 std::nullopt,
                 kYearEnd,
                 90,
                 60,
                 false,
                 {"ALICE SMITH", kYearEnd, 0}},
        RuleCase{"ADayOfNoMinutes", {0, 0, {}}, 30, std::nullopt, kYearEnd, 0, 0, true, {"ALICE SMITH", kYearEnd, 0}},
        RuleCase{
            "UnlimitedHasAtLeastADay", {255, {}, {}}, 0, kUsedOnYearEnd, kYearEnd, 1440, 1440, false, kUsedOnYearEnd},
        RuleCase{"UnlimitedKeepsMore",
                 {255, {}, 30},
                 2000,
                 std::nullopt,
                 kYearEnd,
                 2000,
                 30,
                 false,
                 {"ALICE SMITH", kYearEnd, 0}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(AfterCallTest, MinutesUsedAddUpAndTheTimeLeftNeverGoesBelowZero) {
  const DayEntry day = node::host::AfterCall(node::host::AfterCall({"ALICE", kLeapDay, 0}, 12), 30);
  EXPECT_EQ(day, (DayEntry{"ALICE", kLeapDay, 42}));
  EXPECT_EQ(node::host::AfterCall(day, -5).minutesUsed, 42);
  EXPECT_EQ(node::host::TimeLeftAfterCall(50, 12), 38);
  EXPECT_EQ(node::host::TimeLeftAfterCall(10, 12), 0);
  EXPECT_EQ(node::host::TimeLeftAfterCall(10, -3), 10);
}

// ---------------------------------------------------------------------------
// The file.

class DayFileTest : public vorli_test::SampleBbsTest {
 protected:
  void SetUp() override {
    SampleBbsTest::SetUp();
    file_ = node::host::DaysFile();
  }
  std::string Text() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  DayEntry Update(const std::string& name, const Date& date, int used) {
    return node::host::UpdateDay(file_, name, [&](const std::optional<DayEntry>&) { return DayEntry{"", date, used}; });
  }
  fs::path file_;
};

TEST_F(DayFileTest, WrittenWholeBesideTheUserFileOwnerOnlyAndReadBack) {
  EXPECT_EQ(file_, bbs_ / "DATA/vorli-node.days");
  EXPECT_TRUE(node::host::LoadDays(file_).entries.empty());  // no file yet
  EXPECT_EQ(Update("Alice Smith", kLeapDay, 5), (DayEntry{"ALICE SMITH", kLeapDay, 5}));
  Update("bob jones", kYearEnd, 0);
  const DayEntry seen = node::host::UpdateDay(file_, " ALICE smith", [](const std::optional<DayEntry>& last) {
    EXPECT_TRUE(last);
    return node::host::AfterCall(*last, 7);
  });
  EXPECT_EQ(seen.minutesUsed, 12);
  EXPECT_EQ(Text(), "ALICE SMITH\t2028-02-29\t12\nBOB JONES\t2026-12-31\t0\n");
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(file_.string() + ".new"));
  EXPECT_TRUE(node::host::ForgetDay(file_, "Bob Jones"));
  EXPECT_FALSE(node::host::ForgetDay(file_, "Bob Jones"));
  EXPECT_EQ(Text(), "ALICE SMITH\t2028-02-29\t12\n");
}

// A log-on on the same date changes nothing: the file is not written again (a
// write is a new file, renamed into place), so a log-on costs no sync for it.
TEST_F(DayFileTest, AnEntryLeftAsItWasIsNotWrittenAgain) {
  Update("Alice Smith", kLeapDay, 5);
  struct stat before {};
  ASSERT_EQ(stat(file_.c_str(), &before), 0);
  EXPECT_EQ(node::host::UpdateDay(file_, "alice smith", [](const std::optional<DayEntry>& last) { return *last; }),
            (DayEntry{"ALICE SMITH", kLeapDay, 5}));
  struct stat after {};
  ASSERT_EQ(stat(file_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten though nothing changed";
  Update("Alice Smith", kLeapDay, 6);
  ASSERT_EQ(stat(file_.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "a change is written";
  EXPECT_EQ(Text(), "ALICE SMITH\t2028-02-29\t6\n");
}

TEST_F(DayFileTest, ADamagedFileIsRefusedWithItsLineAndLeftAsItWas) {
  const std::string damaged = "ALICE SMITH\t2028-02-29\t12\nBOB JONES\t2026-02-30\t1\nCAROL\t2026-12-31\t3\n";
  std::ofstream(file_, std::ios::binary) << damaged;
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  try {
    Update("Carol", kYearEnd, 4);
    ADD_FAILURE() << "a damaged file was rewritten";
  } catch (const node::host::HostError& e) {
    EXPECT_EQ(std::string(e.what()), file_.string() +
                                         " line 2: \"2026-02-30\" is no date (YYYY-MM-DD) (mend or remove that line; "
                                         "nothing was changed)");
  }
  EXPECT_THROW(node::host::ForgetDay(file_, "Alice Smith"), node::host::HostError);
  EXPECT_EQ(Text(), damaged);
}

TEST_F(DayFileTest, AFileOthersMayWriteIsRefused) {
  std::ofstream(file_, std::ios::binary) << "ALICE SMITH\t2028-02-29\t12\n";
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
  try {
    node::host::LoadDays(file_);
    ADD_FAILURE() << "a group-writable file was read";
  } catch (const node::host::HostError& e) {
    EXPECT_EQ(std::string(e.what()), file_.string() + " has mode 0620: others may write it (chmod 600 it)");
  }
}

}  // namespace
