// The log-on limits' bookkeeping: the total, the count per address, and the room
// a log-on leaves when its call begins or its process ends.
#include "node/host/logon_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "node/idle_setting.h"

namespace {

using node::host::LogonLimits;
using Verdict = LogonLimits::Verdict;

TEST(LogonLimitsTest, TheTotalAndEachAddressAreCappedAndEndingMakesRoom) {
  LogonLimits limits(4, 2);
  EXPECT_EQ(limits.Check("a"), Verdict::kAdmit);
  limits.Add(10, "a");
  limits.Add(11, "a");
  EXPECT_EQ(limits.Check("a"), Verdict::kTooManyFromAddress);
  EXPECT_EQ(limits.Check("b"), Verdict::kAdmit);
  limits.Add(12, "b");
  limits.Add(13, "c");
  EXPECT_EQ(limits.Check("d"), Verdict::kTooMany);
  EXPECT_EQ(limits.Check("a"), Verdict::kTooMany) << "the total is checked first";
  EXPECT_EQ(limits.Count(), 4);

  EXPECT_TRUE(limits.End(10));
  EXPECT_FALSE(limits.End(10)) << "a log-on ends once (its call began, then its process ended)";
  EXPECT_FALSE(limits.End(99));
  EXPECT_EQ(limits.Count(), 3);
  EXPECT_EQ(limits.CountFrom("a"), 1);
  EXPECT_EQ(limits.Check("a"), Verdict::kAdmit);
  limits.Add(11, "a");  // the same process twice counts once
  EXPECT_EQ(limits.CountFrom("a"), 1);
  EXPECT_TRUE(limits.InLogon(11));
  EXPECT_TRUE(limits.End(11));
  EXPECT_EQ(limits.CountFrom("a"), 0);
  EXPECT_FALSE(limits.InLogon(11));
}

struct IdleCase {
  const char* text;
  std::optional<long> millis;
};

TEST(IdleSettingTest, MinutesAreADecimalNumberWithinADay) {
  for (const IdleCase& c :
       {IdleCase{"5", 300'000}, IdleCase{"0", 0}, IdleCase{"0.5", 30'000}, IdleCase{"0.02", 1'200},
        IdleCase{"1440", 86'400'000}, IdleCase{"1.", 60'000}, IdleCase{".5", 30'000}, IdleCase{"1441", std::nullopt},
        IdleCase{"1440.001", std::nullopt}, IdleCase{"0.0001", std::nullopt}, IdleCase{"", std::nullopt},
        IdleCase{".", std::nullopt}, IdleCase{"-1", std::nullopt}, IdleCase{"1.2.3", std::nullopt},
        IdleCase{"5 ", std::nullopt}, IdleCase{"99999999999", std::nullopt}}) {
    const std::optional<std::chrono::milliseconds> got = node::ParseIdleMinutes(c.text);
    EXPECT_EQ(got ? std::optional<long>(got->count()) : std::nullopt, c.millis) << '"' << c.text << '"';
  }
}

TEST(IdleSettingTest, WriteSecondsAreADecimalNumberWithinAnHour) {
  for (const IdleCase& c :
       {IdleCase{"90", 90'000}, IdleCase{"0", 0}, IdleCase{"0.5", 500}, IdleCase{"0.001", 1},
        IdleCase{"3600", 3'600'000}, IdleCase{"3600.001", std::nullopt}, IdleCase{"3601", std::nullopt},
        IdleCase{"0.0001", std::nullopt}, IdleCase{"", std::nullopt}, IdleCase{"1s", std::nullopt},
        IdleCase{"-1", std::nullopt}, IdleCase{"1,5", std::nullopt}, IdleCase{"99999999999", std::nullopt}}) {
    const std::optional<std::chrono::milliseconds> got = node::ParseWriteSeconds(c.text);
    EXPECT_EQ(got ? std::optional<long>(got->count()) : std::nullopt, c.millis) << '"' << c.text << '"';
  }
}

}  // namespace
