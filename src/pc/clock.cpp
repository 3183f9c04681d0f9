// Host clock and the BIOS timer fed from it.
#include "pc/clock.h"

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
};

struct State {
  Clock* clock = nullptr;  // a test's clock; nullptr: the host's
  long lastDay = -1;       // date of the last timer update, as year*10000+month*100+day; -1: none
  uint64_t readings = 0;   // by the program, through ReadClock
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

void UpdateBiosTimer() {
  const HostDateTime now = ReadClock();
  const long day = now.year * 10000L + now.month * 100L + now.day;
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
