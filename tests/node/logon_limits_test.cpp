// The log-on limits' bookkeeping: the total, the count per address, and the room
// a log-on leaves when its call begins or its process ends; the penalties after
// failed passwords and the log-on slots, on an injected clock.
#include "node/host/logon_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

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

// ---- penalties after failed passwords -------------------------------------------

using node::host::FailurePenalties;
using node::host::LogonSlots;
using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

struct HandClock {
  TimePoint now{std::chrono::hours(3)};
  node::host::SteadyClock Reader() {
    return [this] { return now; };
  }
};

// Failures in quick succession: 5 s each; in effect past 15 s, so from the 4th.
TEST(FailurePenaltiesTest, TheFourthQuickFailureRefusesTheAddressAndEachMoreAddsFiveSeconds) {
  HandClock clock;
  FailurePenalties penalties(clock.Reader());
  for (int failure = 1; failure <= 3; ++failure) {
    penalties.Failed("127.0.0.1", "ALICE SMITH");
    EXPECT_FALSE(penalties.AddressRefusedUntil("127.0.0.1")) << "after failure " << failure;
    EXPECT_EQ(penalties.AccountWait("ALICE SMITH"), 0ms);
  }
  penalties.Failed("127.0.0.1", "ALICE SMITH");
  EXPECT_EQ(penalties.AddressRefusedUntil("127.0.0.1"), clock.now + 20s);
  EXPECT_EQ(penalties.AccountWait("ALICE SMITH"), 10'000ms) << "at most 10 s";
  penalties.Failed("127.0.0.1", "ALICE SMITH");
  EXPECT_EQ(penalties.AddressRefusedUntil("127.0.0.1"), clock.now + 25s);
  EXPECT_FALSE(penalties.AddressRefusedUntil("127.0.0.2")) << "another address";
  EXPECT_EQ(penalties.AccountWait("BOB JONES"), 0ms) << "another account";
  // It runs down with the clock: at the end it is gone.
  clock.now += 24s;
  EXPECT_TRUE(penalties.AddressRefusedUntil("127.0.0.1"));
  EXPECT_EQ(penalties.AccountWait("ALICE SMITH"), 1000ms);
  clock.now += 1s;
  EXPECT_FALSE(penalties.AddressRefusedUntil("127.0.0.1"));
  EXPECT_EQ(penalties.AccountWait("ALICE SMITH"), 0ms);
  // After it ended, the count starts afresh.
  penalties.Failed("127.0.0.1", "ALICE SMITH");
  EXPECT_FALSE(penalties.AddressRefusedUntil("127.0.0.1"));
}

// A log-on's process gets the accounts' penalties as bytes on its own clock: the
// account's wait is the same there, a failure there grows it as here, and a cut
// or empty message gives no entry it did not hold whole.
TEST(FailurePenaltiesTest, AccountsGoToAnotherProcessAsBytesAndGrowThereAsHere) {
  HandClock here, there;
  there.now = here.now + std::chrono::hours(5);  // another reading of the clock
  FailurePenalties accepting(here.Reader());
  for (int i = 0; i < 4; ++i) accepting.Failed("127.0.0.1", "ALICE SMITH");
  accepting.Failed("127.0.0.2", "BOB JONES");
  accepting.Failed("127.0.0.2", std::string("ODD\n\tNAME\0", 10));
  const std::string bytes = accepting.AccountsAsBytes();
  FailurePenalties logon(there.Reader());
  logon.AccountsFrom(bytes);
  EXPECT_EQ(logon.TrackedAccounts(), 3u);
  EXPECT_EQ(logon.TrackedAddresses(), 0u) << "the addresses stay with the accept loop";
  EXPECT_EQ(logon.AccountWait("ALICE SMITH"), 10'000ms);
  EXPECT_EQ(logon.AccountWait("BOB JONES"), 0ms) << "not in effect after one failure";
  for (int i = 0; i < 3; ++i) logon.Failed("127.0.0.2", "BOB JONES");
  EXPECT_EQ(logon.AccountWait("BOB JONES"), 10'000ms) << "its 4th failure, as in the accept loop";
  there.now += 19s;
  EXPECT_EQ(logon.AccountWait("ALICE SMITH"), 1000ms);
  // An expired one is not sent; a cut message gives only the whole entries.
  here.now += 6s;
  const std::string later = accepting.AccountsAsBytes();
  FailurePenalties cut(there.Reader());
  cut.AccountsFrom(std::string_view(later).substr(0, later.size() - 1));
  EXPECT_EQ(cut.TrackedAccounts(), 0u) << "Alice's is the one entry left, and it is cut";
  FailurePenalties whole(there.Reader());
  whole.AccountsFrom(later);
  EXPECT_EQ(whole.TrackedAccounts(), 1u);
  FailurePenalties none(there.Reader());
  none.AccountsFrom("");
  EXPECT_EQ(none.TrackedAccounts(), 0u);
}

// Failures spread out (one each 5 s) never add up; a run of them grows to 600 s and no more.
TEST(FailurePenaltiesTest, SlowFailuresRunDownAndAFastRunStopsAtTenMinutes) {
  HandClock clock;
  FailurePenalties penalties(clock.Reader());
  for (int i = 0; i < 100; ++i) {
    penalties.Failed("127.0.0.1", "ALICE SMITH");
    EXPECT_FALSE(penalties.AddressRefusedUntil("127.0.0.1")) << i;
    clock.now += 5s;
  }
  for (int i = 0; i < 1000; ++i) penalties.Failed("10.0.0.9", "BOB JONES");
  EXPECT_EQ(penalties.AddressRefusedUntil("10.0.0.9"), clock.now + 600s);
  clock.now += 599s;
  EXPECT_TRUE(penalties.AddressRefusedUntil("10.0.0.9"));
  EXPECT_EQ(penalties.AccountWait("BOB JONES"), 1000ms);
  clock.now += 1s;
  EXPECT_FALSE(penalties.AddressRefusedUntil("10.0.0.9"));
}

// A guesser using many addresses against one account: no address reaches its
// penalty, the account does, and every check for it waits.
TEST(FailurePenaltiesTest, ManyAddressesAgainstOneAccountSlowTheAccount) {
  HandClock clock;
  FailurePenalties penalties(clock.Reader());
  for (int i = 0; i < 8; ++i) penalties.Failed("127.0.0." + std::to_string(i + 1), "ALICE SMITH");
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(penalties.AddressRefusedUntil("127.0.0." + std::to_string(i + 1)));
  EXPECT_EQ(penalties.AccountWait("ALICE SMITH"), 10'000ms);
}

TEST(FailurePenaltiesTest, AnIpv6ClientCountsWithItsSlash64) {
  HandClock clock;
  FailurePenalties penalties(clock.Reader());
  for (int i = 0; i < 4; ++i) penalties.Failed("2001:db8:1:2::" + std::to_string(i + 1), "X");
  EXPECT_TRUE(penalties.AddressRefusedUntil("2001:db8:1:2:ffff::9"));
  EXPECT_FALSE(penalties.AddressRefusedUntil("2001:db8:1:3::1"));
  EXPECT_EQ(FailurePenalties::SourceKey("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), "2001:db8:1:2::/64");
  EXPECT_EQ(FailurePenalties::SourceKey("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(penalties.TrackedAddresses(), 1u);
}

// Memory stays bounded: past the cap, expired entries go first, then the one
// that would end soonest; a penalty in effect and long outlives a flood of new ones.
TEST(FailurePenaltiesTest, ACapOnWhatIsTrackedEvictsTheSoonestToEnd) {
  HandClock clock;
  FailurePenalties penalties(clock.Reader(), 8);
  for (int i = 0; i < 40; ++i) penalties.Failed("10.9.9.9", "LONG");
  for (int i = 0; i < 1000; ++i) {
    penalties.Failed("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), "NAME " + std::to_string(i));
    clock.now += 10ms;
  }
  EXPECT_EQ(penalties.TrackedAddresses(), 8u);
  EXPECT_EQ(penalties.TrackedAccounts(), 8u);
  EXPECT_TRUE(penalties.AddressRefusedUntil("10.9.9.9"));
  EXPECT_GT(penalties.AccountWait("LONG"), 0ms);
}

// The one line fail2ban reads, and the regular expression of its filter
// (contrib/fail2ban/filter.d/vorli-node.conf, <HOST> as an address) over it:
// a name that holds " from ADDRESS" of its own cannot name another address.
TEST(FailurePenaltiesTest, TheFailedPasswordLineIsTheFilterOne) {
  EXPECT_EQ(node::host::FailedPasswordLine("Alice Smith", "127.0.0.1"),
            "failed password for Alice Smith from 127.0.0.1");
  EXPECT_EQ(node::host::FailedPasswordLine("", "::1"), "failed password for (unknown name) from ::1");
  const std::regex filter(R"(^(?:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )?\S+: failed password for .* from (\S+)$)");
  struct Case {
    std::string line, host;
  };
  for (const Case& c :
       {Case{"2026-12-26 05:13:56 127.0.0.1: " + node::host::FailedPasswordLine("Alice Smith", "127.0.0.1"),
             "127.0.0.1"},
        Case{"[2001:db8::7]: " + node::host::FailedPasswordLine("", "2001:db8::7"), "2001:db8::7"},
        Case{"10.0.0.5: " + node::host::FailedPasswordLine("X from 192.0.2.1", "10.0.0.5"), "10.0.0.5"}}) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(c.line, m, filter)) << c.line;
    EXPECT_EQ(m[1], c.host) << c.line;
  }
}

// ---- log-on slots --------------------------------------------------------------

// MaxStartups 4:50:8: below 4 all come in; at 4 half are dropped; the chance
// grows to every one at 8; at 8 none is admitted. The random number is the
// test's, so each verdict is known.
TEST(LogonSlotsTest, NewConnectionsAreDroppedEarlyAtRandomAsSlotsRunShort) {
  HandClock clock;
  double next = 0;
  LogonSlots slots({4, 50, 8, 2, 10s}, clock.Reader(), [&next] { return next; });
  for (LogonSlots::Id id = 1; id <= 4; ++id) {
    next = 0.0;  // would drop, were any dropped yet
    EXPECT_EQ(slots.Admit(id), LogonSlots::Admission::kAdmit) << id;
  }
  struct Case {
    double random;
    LogonSlots::Admission want;
  };
  // In log-on before each: 4 (a 50 % chance of a drop), 4, 5 (62.5 %), 6 (75 %), 6, 7 (87.5 %).
  LogonSlots::Id id = 10;
  for (const Case& c : {Case{0.49, LogonSlots::Admission::kDroppedEarly}, Case{0.50, LogonSlots::Admission::kAdmit},
                        Case{0.99, LogonSlots::Admission::kAdmit}, Case{0.74, LogonSlots::Admission::kDroppedEarly},
                        Case{0.76, LogonSlots::Admission::kAdmit}, Case{0.999, LogonSlots::Admission::kAdmit}}) {
    next = c.random;
    EXPECT_EQ(slots.Admit(id), c.want) << "with " << slots.InLogon() << " in log-on, random " << c.random;
    ++id;
  }
  EXPECT_EQ(slots.InLogon(), 8);
  next = 0.999;
  EXPECT_EQ(slots.Admit(19), LogonSlots::Admission::kFull);
  // None of those in log-on was dropped for the new ones.
  EXPECT_EQ(slots.InLogon(), 8);
  slots.End(11);
  EXPECT_EQ(slots.Admit(20), LogonSlots::Admission::kAdmit);
}

// With the host's random source: a run of admissions at a fixed count drops
// about the share the rule says.
TEST(LogonSlotsTest, TheHostsRandomSourceDropsAboutTheRuledShare) {
  HandClock clock;
  LogonSlots slots({1, 30, 100, 2, 10s}, clock.Reader());
  ASSERT_EQ(slots.Admit(0), LogonSlots::Admission::kAdmit);
  int dropped = 0;
  for (LogonSlots::Id id = 1; id <= 2000; ++id) {
    if (slots.Admit(id) == LogonSlots::Admission::kDroppedEarly)
      ++dropped;
    else
      slots.End(id);
  }
  EXPECT_GT(dropped, 400);  // 30 % of 2000 is 600
  EXPECT_LT(dropped, 800);
}

// A silent connection has until the name's deadline; one that gave its name or
// is checking a password is never past it.
TEST(LogonSlotsTest, SilentConnectionsArePastTheirDeadlineAfterTheNameTime) {
  HandClock clock;
  LogonSlots slots({16, 30, 128, 2, 10s}, clock.Reader(), [] { return 0.0; });
  ASSERT_EQ(slots.Admit(1), LogonSlots::Admission::kAdmit);
  clock.now += 4s;
  ASSERT_EQ(slots.Admit(2), LogonSlots::Admission::kAdmit);
  ASSERT_EQ(slots.Admit(3), LogonSlots::Admission::kAdmit);
  EXPECT_EQ(slots.NextDeadline(), clock.now + 6s);
  slots.NameGiven(2);
  ASSERT_TRUE(slots.RequestCheck(3));  // an SSH log-on: the name comes with the password
  clock.now += 6s;
  EXPECT_EQ(slots.PastNameDeadline(), std::vector<LogonSlots::Id>{1});
  clock.now += 100s;
  EXPECT_EQ(slots.PastNameDeadline(), std::vector<LogonSlots::Id>{1});
  slots.End(1);
  EXPECT_TRUE(slots.PastNameDeadline().empty());
  EXPECT_EQ(slots.NextDeadline(), std::nullopt);
}

// At most two password checks at once; the others wait in line and get the
// place as one ends, in order; a log-on that ends leaves the line.
TEST(LogonSlotsTest, PasswordChecksHaveASmallPoolAndWaitInLine) {
  HandClock clock;
  LogonSlots slots({16, 30, 128, 2, 10s}, clock.Reader(), [] { return 0.0; });
  for (LogonSlots::Id id = 1; id <= 5; ++id) ASSERT_EQ(slots.Admit(id), LogonSlots::Admission::kAdmit);
  EXPECT_TRUE(slots.RequestCheck(1));
  EXPECT_TRUE(slots.RequestCheck(2));
  EXPECT_FALSE(slots.RequestCheck(3));
  EXPECT_FALSE(slots.RequestCheck(4));
  EXPECT_FALSE(slots.RequestCheck(5));
  EXPECT_EQ(slots.Checking(), 2);
  EXPECT_EQ(slots.WaitingForCheck(), 3);
  EXPECT_EQ(slots.CheckDone(1), 3);
  slots.End(4);  // hung up while waiting
  EXPECT_EQ(slots.End(2), 5) << "a log-on that ends frees its check too";
  EXPECT_EQ(slots.CheckDone(3), std::nullopt);
  EXPECT_EQ(slots.CheckDone(5), std::nullopt);
  EXPECT_EQ(slots.Checking(), 0);
  EXPECT_EQ(slots.CheckDone(5), std::nullopt) << "a check ends once";
  EXPECT_TRUE(slots.RequestCheck(1)) << "again, a second password";
}

}  // namespace
