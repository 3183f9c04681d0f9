// The host clock as the BIOS timer sees it: ticks since midnight at 1573040 a day,
// the midnight indication, and the date and time of day DOS reports.
#pragma once

#include <cstdint>

namespace pc {

constexpr uint32_t kTicksPerDay = 1573040;
constexpr int64_t kNanosPerDay = 86'400'000'000'000;

// Local date and time of day of the host.
struct HostDateTime {
  int year = 1980;  // full year
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int64_t nanosOfDay = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual HostDateTime Now() = 0;
};

// The host's own local clock.
Clock& HostClock();

// The clock the machine reads; tests put a fake one in place (nullptr: the host's).
// The date the timer saw last is forgotten with the clock it came from.
void SetClock(Clock* clock);
Clock& CurrentClock();
// The clock as the machine's services read it for the program (the tick count,
// the time of day, DOS's date and time), and how many such readings there were:
// a wait that read none since the last release can only end with input.
HostDateTime ReadClock();
uint64_t ClockReadings();

uint32_t TicksSinceMidnight(const HostDateTime& t);
// The moment of the day at which tick `tick` begins, in nanoseconds.
int64_t TickStartNanos(int64_t tick);

// The BIOS timer: brings the tick count at 0040:006C up to date and raises the
// midnight flag at 0040:0070 when the host's date moved on since the last update
// (a later date; a date set back raises nothing).
// Called whenever the tick count is read.
void UpdateBiosTimer();

// Forgets the last date seen (machine start).
void ResetBiosTimer();

}  // namespace pc
