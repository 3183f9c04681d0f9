// Host clock and the BIOS timer fed from it.
#include "pc/clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "pc/memory.h"

namespace pc {
namespace {

class LocalClock final : public Clock {
 public:
  HostDateTime Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    HostDateTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.nanosOfDay = ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1'000'000'000LL + ts.tv_nsec;
    return t;
  }
  void Sleep(int64_t nanos) override {
    if (nanos <= 0) return;
    timespec left{static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
  }
};

struct State {
  Clock* clock = nullptr;  // a test's clock; nullptr: the host's
  long lastDay = -1;       // date of the last timer update, as year*10000+month*100+day; -1: none
  uint64_t readings = 0;   // by the program, through ReadClock
  uint64_t work = 0;       // other services of the machine, through NoteMachineWork
  // The last reading a program could watch the clock by, and what it answered.
  ClockPoll lastPoll = ClockPoll::kNone;
  long lastPollDay = -1;
  int64_t lastPollUnit = -1;
  int equalAnswers = 0;  // readings in a row that answered lastPollUnit
  uint64_t workAtLastPoll = 0;
};
State state;

constexpr FarPtr kTickCountAt{bda::kSegment, bda::kTickCount};
constexpr FarPtr kMidnightAt{bda::kSegment, bda::kMidnightFlag};

}  // namespace

Clock& HostClock() {
  static LocalClock clock;
  return clock;
}

void SetClock(Clock* clock) {
  state.clock = clock;
  state.lastDay = -1;  // another clock's date says nothing of a midnight passing
}
Clock& CurrentClock() { return state.clock ? *state.clock : HostClock(); }

HostDateTime ReadClock() {
  ++state.readings;
  return CurrentClock().Now();
}

uint64_t ClockReadings() { return state.readings; }

namespace {

constexpr int64_t kNanosPerHundredth = 10'000'000;

long DayOf(const HostDateTime& t) { return t.year * 10000L + t.month * 100L + t.day; }

// What a reading of the kind answers, as a count from midnight: ticks, or hundredths.
int64_t UnitOf(ClockPoll kind, const HostDateTime& t) {
  if (kind == ClockPoll::kTime) return std::clamp<int64_t>(t.nanosOfDay, 0, kNanosPerDay - 1) / kNanosPerHundredth;
  return TicksSinceMidnight(t);
}

int64_t UnitStartNanos(ClockPoll kind, int64_t unit) {
  return kind == ClockPoll::kTime ? unit * kNanosPerHundredth : TickStartNanos(unit);
}

}  // namespace

void NoteMachineWork() { ++state.work; }

HostDateTime PollClock(ClockPoll kind) {
  HostDateTime now = ReadClock();
  if (kind == ClockPoll::kNone) return now;
  int64_t unit = UnitOf(kind, now);
  const bool sameWait = kind == state.lastPoll && state.work == state.workAtLastPoll;
  const bool sameAnswer = sameWait && unit == state.lastPollUnit && DayOf(now) == state.lastPollDay;
  if (sameAnswer && state.equalAnswers >= 2) {
    // At most a tick: the clock's own edge, a microsecond rounded up.
    const int64_t left = UnitStartNanos(kind, unit + 1) - now.nanosOfDay;
    CurrentClock().Sleep(std::clamp<int64_t>(left, 0, TickStartNanos(1)));
    now = ReadClock();
    unit = UnitOf(kind, now);
  }
  const bool stillSame = sameWait && unit == state.lastPollUnit && DayOf(now) == state.lastPollDay;
  state.equalAnswers = stillSame ? state.equalAnswers + 1 : 1;
  state.lastPoll = kind;
  state.lastPollDay = DayOf(now);
  state.lastPollUnit = unit;
  state.workAtLastPoll = state.work;
  return now;
}

uint32_t TicksSinceMidnight(const HostDateTime& t) {
  int64_t nanos = t.nanosOfDay;
  if (nanos < 0) nanos = 0;
  if (nanos >= kNanosPerDay) nanos = kNanosPerDay - 1;
  // In microseconds, so that the product stays inside 64 bits.
  return static_cast<uint32_t>(nanos / 1000 * kTicksPerDay / (kNanosPerDay / 1000));
}

int64_t TickStartNanos(int64_t tick) {
  // The inverse of TicksSinceMidnight's arithmetic, rounded up to the microsecond.
  return (tick * (kNanosPerDay / 1000) + kTicksPerDay - 1) / kTicksPerDay * 1000;
}

void UpdateBiosTimer(ClockPoll kind) {
  const HostDateTime now = PollClock(kind);
  const long day = DayOf(now);
  // Only a date that moved on means a midnight passed; a clock set back does not.
  if (state.lastDay >= 0 && day > state.lastDay) PokeB(kMidnightAt, 1);
  state.lastDay = day;
  PokeL(kTickCountAt, TicksSinceMidnight(now));
}

void ResetBiosTimer() {
  Clock* const clock = state.clock;  // a test's clock stays in place over machine starts
  state = {};
  state.clock = clock;
}

}  // namespace pc
