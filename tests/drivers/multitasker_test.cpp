// Multitasker detection, the time-slice release and the tick arithmetic of the
// three timer methods, replayed against scripted interrupt handlers.
#include "drivers/multitasker.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/interrupts.h"
#include "support/machine_fixture.h"

namespace {

using pc::Registers;

// Hooks a vector; `answer` returns true when it handled the call, else the call
// goes on to the machine's own handler.
class Fake {
 public:
  // Each call is recorded before `answer` runs, so `calls` holds the registers as the caller set
  // them, not the reply. The hook keeps `this`, so a Fake must stay where it was built; DelayTest
  // therefore holds its own through a pointer.
  Fake(uint8_t vector, std::function<bool(Registers&)> answer)
      : hook_(std::make_unique<pc::HookedVector>(vector, [this, answer](Registers& r) {
          calls.push_back(r);
          if (!answer(r)) hook_->Chain(r);
        })) {}
  std::vector<Registers> calls;
  // Matches the whole of AX as it was on entry, and adds up since the Fake was made, so later
  // checks expect running totals.
  int Count(uint16_t ax) const {
    int n = 0;
    for (const Registers& r : calls) n += r.ax == ax;
    return n;
  }

 private:
  // Declared after `calls`, so it is built last and destroyed first: the handler never runs
  // without its list.
  std::unique_ptr<pc::HookedVector> hook_;
};

class MultitaskerTest : public vorli_test::MachineTest {};

// One scripted answer on one vector, and the state InitMultitasker must then report.
struct Detection {
  const char* name;
  uint8_t vector;
  std::function<bool(Registers&)> answer;
  uint8_t code;
};

TEST_F(MultitaskerTest, DetectsEachMultitaskerByItsAnswer) {
  const Detection cases[] = {
      {"DESQview", 0x21,
       [](Registers& r) {
         // CX and DX spell DESQ, which is no valid date for the DOS set-date call. Any other
         // register contents go on to the machine's handler, so a wrong ES or DI fails the case
         // too.
         if (r.ax != 0x2B01 || r.cx != 0x4445 || r.dx != 0x5351 || r.es != 0x00B0 || r.di != 0) return false;
         r.set_al(0);
         return true;
       },
       drivers::multitasker::kDesqView},
      {"Windows enhanced", 0x2F, [](Registers& r) { return r.ax == 0x1600 && (r.set_al(3), true); },
       drivers::multitasker::kWindowsEnhanced},
      {"Windows enhanced answering 0x80 is no Windows", 0x2F,
       [](Registers& r) { return r.ax == 0x1600 && (r.set_al(0x80), true); }, drivers::multitasker::kNone},
      {"OS/2", 0x21, [](Registers& r) { return r.ah() == 0x30 && (r.ax = 20, true); }, drivers::multitasker::kOs2},
      {"Windows standard", 0x2F, [](Registers& r) { return r.ax == 0x4680 && (r.ax = 0, true); },
       drivers::multitasker::kWindowsStandard},
      {"DoubleDOS", 0x21, [](Registers& r) { return r.ah() == 0xE4 && (r.set_al(1), true); },
       drivers::multitasker::kDoubleDos},
      {"none", 0x60, [](Registers&) { return false; }, drivers::multitasker::kNone},
  };
  for (const Detection& c : cases) {
    // Lives for one pass of the loop, so that no case meets the answer of the one before it.
    Fake fake(c.vector, c.answer);
    drivers::InitMultitasker();
    EXPECT_EQ(drivers::Multitasker.MultitaskerState, c.code) << c.name;
    EXPECT_EQ(drivers::Multitasker.TimerMethod, drivers::timer::kDosTime);
    EXPECT_TRUE(drivers::Multitasker.HostReleaseEnabled);
  }
}

TEST_F(MultitaskerTest, FirstFoundWinsAndLaterTestsAreNotMade) {
  Fake dos(0x21, [](Registers& r) {
    // The comma sets AL first and then returns true, which marks the call as handled.
    if (r.ax == 0x2B01) return r.set_al(0), true;  // DESQview
    if (r.ah() == 0xE4) return r.set_al(1), true;  // DoubleDOS as well
    return false;
  });
  Fake multiplex(0x2F, [](Registers& r) { return r.ax == 0x1600 && (r.set_al(3), true); });
  drivers::InitMultitasker();
  EXPECT_EQ(drivers::Multitasker.MultitaskerState, drivers::multitasker::kDesqView);
  EXPECT_TRUE(multiplex.calls.empty());
  // A single DOS call means that neither the version nor the DoubleDOS question followed the
  // DESQview answer.
  EXPECT_EQ(dos.calls.size(), 1u);
}

TEST_F(MultitaskerTest, HostReleaseFallsBackToIdleForGood) {
  drivers::InitMultitasker();
  ASSERT_EQ(drivers::Multitasker.MultitaskerState, drivers::multitasker::kNone);
  uint8_t answer = 0;
  // `answer` is taken by reference, so assigning to it below changes the reply of the hook already
  // in place.
  Fake multiplex(0x2F, [&](Registers& r) { return r.ax == 0x1680 && (r.set_al(answer), true); });
  Fake idle(0x28, [](Registers&) { return true; });

  drivers::ReleaseTimeSlice();
  EXPECT_EQ(multiplex.Count(0x1680), 1);
  EXPECT_TRUE(idle.calls.empty());

  answer = 0x80;  // not supported
  drivers::ReleaseTimeSlice();
  EXPECT_EQ(multiplex.Count(0x1680), 2);
  // The refused release is not lost: the same call goes on to interrupt 28h.
  EXPECT_EQ(idle.calls.size(), 1u);
  EXPECT_FALSE(drivers::Multitasker.HostReleaseEnabled);

  // The host would accept again, but it is no longer asked: its count stays at 2 and the idle
  // count rises.
  answer = 0;
  drivers::ReleaseTimeSlice();
  EXPECT_EQ(multiplex.Count(0x1680), 2);
  EXPECT_EQ(idle.calls.size(), 2u);
}

TEST_F(MultitaskerTest, DesqViewAndDoubleDosReleaseTheirOwnWay) {
  // This fake would accept a release, so its empty list below shows that neither multitasker's
  // path tries 1680h.
  Fake multiplex(0x2F, [](Registers& r) { return r.ax == 0x1680 && (r.set_al(0), true); });
  Fake system(0x15, [](Registers&) { return true; });
  Fake dos(0x21, [](Registers& r) { return r.ax == 0xEE01; });

  drivers::Multitasker.MultitaskerState = drivers::multitasker::kDesqView;
  drivers::ReleaseTimeSlice();
  EXPECT_EQ(system.Count(0x1000), 1);

  drivers::Multitasker.MultitaskerState = drivers::multitasker::kDoubleDos;
  drivers::ReleaseTimeSlice();
  EXPECT_EQ(dos.Count(0xEE01), 1);
  EXPECT_TRUE(multiplex.calls.empty());
}

// A release that costs nothing, so that the delays below run on their scripts alone.
class DelayTest : public MultitaskerTest {
 protected:
  void SetUp() override {
    MultitaskerTest::SetUp();
    // Runs before the fake is hooked, so detection meets the machine's own handlers; the tests
    // rely on it to leave the host release enabled.
    drivers::InitMultitasker();
    release_ = std::make_unique<Fake>(0x2F, [this](Registers& r) {
      if (r.ax != 0x1680) return false;
      ++releases_;
      // Zero keeps the host release enabled; 0x80 would send later releases to interrupt 28h and
      // `releases_` would stop counting.
      r.set_al(0);
      return true;
    });
  }
  int releases_ = 0;
  std::unique_ptr<Fake> release_;
};

// Time-of-day readings in order: DX and the midnight indication.
struct Reading {
  uint16_t dx;
  uint8_t al = 0;
};

class TimeOfDayDelayTest : public DelayTest {
 protected:
  // Returns how many readings the delay took. A script may be longer than needed: readings left
  // over show where the delay stopped.
  int Run(int16_t n, std::deque<Reading> script) {
    left_ = std::move(script);
    int reads = 0;
    Fake timer(0x1A, [&](Registers& r) {
      if (r.ah() != 0) return false;
      ++reads;
      const Reading next = left_.empty() ? Reading{0xDEAD} : left_.front();
      if (!left_.empty()) left_.pop_front();
      r.cx = 0;
      r.dx = next.dx;
      r.set_al(next.al);
      return true;
    });
    drivers::Multitasker.TimerMethod = drivers::timer::kBiosTimeOfDay;
    drivers::TickDelay(n);
    return reads;
  }
  std::deque<Reading> left_;
};

TEST_F(TimeOfDayDelayTest, CountsTicksFromTheEdge) {
  // 10, 10 (no edge yet), 11 (edge), then one tick a pass.
  EXPECT_EQ(Run(3, {{10}, {10}, {11}, {12}, {13}, {14}, {15}}), 6);
  EXPECT_EQ(releases_, 3);
}

TEST_F(TimeOfDayDelayTest, TicksSkippedBetweenReadingsCount) {
  // The edge is at 11; 13 takes two of the five ticks and 20 takes seven, more than the three
  // left, so the second pass ends it.
  EXPECT_EQ(Run(5, {{10}, {11}, {13}, {20}}), 4);
  EXPECT_EQ(releases_, 2);
}

TEST_F(TimeOfDayDelayTest, WrapOfTheLowWordIsOneTick) {
  // The edge is at FFFE; FFFF is the first tick, and 0000 less FFFF is 1 in sixteen bits, the
  // second. The last reading stays unused.
  EXPECT_EQ(Run(2, {{0xFFFD}, {0xFFFE}, {0xFFFF}, {0x0000}, {0x0001}}), 4);
}

TEST_F(TimeOfDayDelayTest, MidnightRestartEndsTheDelayAtOnce) {
  // In sixteen bits the step from 1001 to 0 is 64535 ticks, far beyond the 100 asked for.
  EXPECT_EQ(Run(100, {{1000}, {1001}, {0}}), 3);
  EXPECT_EQ(releases_, 1);
}

TEST_F(TimeOfDayDelayTest, NoPositiveCountStillWaitsForTheEdgeAndOnePass) {
  EXPECT_EQ(Run(0, {{7}, {7}, {8}, {8}}), 4);
  EXPECT_EQ(releases_, 1);
  // The count runs on from one Run to the next, so it is cleared between them.
  releases_ = 0;
  EXPECT_EQ(Run(-5, {{7}, {8}, {8}}), 3);
  EXPECT_EQ(releases_, 1);
}

TEST_F(TimeOfDayDelayTest, MidnightIndicationOneAdvancesTheDate) {
  ASSERT_TRUE(pc::dos::SetDate(2024, 2, 28));
  // The first reading carries the indication, so it counts even while the delay is still looking
  // for the edge.
  Run(1, {{5, 1}, {6}, {7}});
  pc::dos::Date d = pc::dos::GetDate();
  EXPECT_EQ(d.month, 2);
  EXPECT_EQ(d.day, 29);

  Run(1, {{5, 2}, {6}, {7}});  // any other value is no date change
  d = pc::dos::GetDate();
  EXPECT_EQ(d.day, 29);
}

TEST_F(DelayTest, DateAdvanceRules) {
  struct Case {
    uint16_t year;
    uint8_t month, day;
    uint16_t toYear;
    uint8_t toMonth, toDay;
  } cases[] = {
      {2024, 2, 28, 2024, 2, 29}, {2023, 2, 28, 2023, 3, 1},  {2024, 2, 29, 2024, 3, 1},  {2026, 12, 31, 2027, 1, 1},
      {2026, 4, 30, 2026, 5, 1},  {2026, 1, 15, 2026, 1, 16}, {2100, 2, 28, 2100, 2, 29},  // no century rule
  };
  for (const Case& c : cases) {
    // Starts at zero, so a date that was never set fails the comparisons below.
    Registers set{};
    Fake dos(0x21, [&](Registers& r) {
      if (r.ah() == 0x2A) {
        r.cx = c.year;
        r.set_dh(c.month);
        r.set_dl(c.day);
        return true;
      }
      if (r.ah() == 0x2B) return set = r, true;
      return false;
    });
    drivers::AdvanceSystemDate();
    EXPECT_EQ(set.cx, c.toYear) << c.year << "-" << int(c.month) << "-" << int(c.day);
    EXPECT_EQ(set.dh(), c.toMonth) << c.year << "-" << int(c.month) << "-" << int(c.day);
    EXPECT_EQ(set.dl(), c.toDay) << c.year << "-" << int(c.month) << "-" << int(c.day);
    // February's length is worked out anew for each year: 2023 must bring back 28 after 2024 left
    // 29.
    EXPECT_EQ(drivers::Multitasker.MonthDays[1], c.year % 4 == 0 ? 29 : 28);
  }
}

class DosTimeDelayTest : public DelayTest {
 protected:
  // Only DL is scripted; once the script runs out, each reading gives 0.
  int Run(int16_t n, std::deque<uint8_t> hundredths) {
    int reads = 0;
    Fake dos(0x21, [&](Registers& r) {
      if (r.ah() != 0x2C) return false;
      ++reads;
      r.set_dl(hundredths.empty() ? 0 : hundredths.front());
      if (!hundredths.empty()) hundredths.pop_front();
      return true;
    });
    drivers::Multitasker.TimerMethod = drivers::timer::kDosTime;
    drivers::TickDelay(n);
    return reads;
  }
};

TEST_F(DosTimeDelayTest, OneTickIsFiveAndAHalfHundredths) {
  // n = 1: h = 5. Edge at 11, then 13 (3 left), 16 (done).
  EXPECT_EQ(Run(1, {10, 10, 11, 13, 16, 99}), 5);
  EXPECT_EQ(releases_, 2);
  releases_ = 0;
  // n = 3: h = 16; n = 10: h = 55.
  EXPECT_EQ(Run(3, {0, 1, 16, 17}), 4);
  // The edge is at 1, and 56 is exactly 55 hundredths later, so one pass is enough.
  EXPECT_EQ(Run(10, {0, 1, 56}), 3);
}

// The edge is at 98; 3 less 98 is -95, and a second's 100 added gives 5, all that one tick needs.
TEST_F(DosTimeDelayTest, HundredthsWrapAtTheSecond) {
  // From 98 to 3 is 5 hundredths.
  EXPECT_EQ(Run(1, {97, 98, 3, 50}), 3);
}

TEST_F(DosTimeDelayTest, CountBeyondSixteenBitsEndsAfterOnePass) {
  // 33000 in a signed sixteen-bit word is -32536, so nothing is left to wait for after the edge at
  // 1 and one pass.
  EXPECT_EQ(Run(6000, {0, 1, 2, 3}), 3);  // 5 * 6000 + 3000 wraps negative
  EXPECT_EQ(releases_, 1);
}

TEST_F(DelayTest, UnknownMethodsDoNotWait) {
  int timerCalls = 0;
  Fake timer(0x1A, [&](Registers&) { return ++timerCalls, true; });
  Fake dos(0x21, [&](Registers& r) { return r.ah() == 0x2C && (++timerCalls, true); });
  // The first value after the known methods and the largest a byte holds.
  for (const uint8_t method : {uint8_t{3}, uint8_t{255}}) {
    drivers::Multitasker.TimerMethod = method;
    drivers::TickDelay(100);
  }
  EXPECT_EQ(timerCalls, 0);
  EXPECT_EQ(releases_, 0);
}

// A host clock that moves one tick on at every reading, from where the test sets it.
class SteppingClock final : public pc::Clock {
 public:
  explicit SteppingClock(pc::HostDateTime start) : now_(start) {}
  // Returns the time before stepping it, so the first reading is the start itself. Only the day is
  // carried at midnight, so a start must not fall on a month's last day.
  pc::HostDateTime Now() override {
    const pc::HostDateTime t = now_;
    now_.nanosOfDay += kTickNanos;
    if (now_.nanosOfDay >= pc::kNanosPerDay) {
      now_.nanosOfDay -= pc::kNanosPerDay;
      ++now_.day;
    }
    ++reads;
    return t;
  }
  // A little more than one BIOS tick (54.9254 ms), so every reading moves the count by one.
  static constexpr int64_t kTickNanos = 55'000'000;
  int reads = 0;

 private:
  pc::HostDateTime now_;
};

TEST_F(DelayTest, BiosDataAreaCountsFromTheEdge) {
  SteppingClock clock({2026, 12, 22, 3'600'000'000'000});
  pc::SetClock(&clock);
  drivers::Multitasker.TimerMethod = drivers::timer::kBiosDataArea;
  drivers::TickDelay(5);
  // `clock` is local to the test, so the pointer is withdrawn before it goes out of scope.
  pc::SetClock(nullptr);
  EXPECT_EQ(releases_, 5);
  // Two readings find the edge, then each of the five ticks takes one.
  EXPECT_EQ(clock.reads, 2 + 5);
}

TEST_F(DelayTest, BiosDataAreaWaitAcrossMidnightStillEnds) {
  // Two ticks before midnight, a wait of ten ticks: the count restarts at 0 on the way.
  SteppingClock clock({2026, 12, 22, pc::kNanosPerDay - 2 * SteppingClock::kTickNanos});
  pc::SetClock(&clock);
  drivers::Multitasker.TimerMethod = drivers::timer::kBiosDataArea;
  drivers::TickDelay(10);
  pc::SetClock(nullptr);
  // The restart at 0 may cost or gain a tick, hence the margin of one. Unlike the time-of-day
  // method, this one does not end at midnight.
  EXPECT_GE(releases_, 9);
  EXPECT_LE(releases_, 11);
}

}  // namespace
