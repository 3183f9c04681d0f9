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
  // Lets `nanos` of this clock pass: the host's clock sleeps, a test's clock does
  // nothing by default (it moves as the test makes it move), so no test sleeps.
  virtual void Sleep(int64_t nanos) { (void)nanos; }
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

// The readings through which a program can watch the clock move: the tick count
// (BIOS data area, int 0x1A), DOS's date and DOS's time. A reading that would answer
// what the last two of its kind answered, with no other service of the machine used
// since, is a program waiting for the clock: the machine lets the clock run to the
// next boundary of what it answers (a tick; a hundredth for DOS's time) and reads
// again, instead of answering at once and being asked again and again. (The second
// equal answer still comes at once: a wait that begins right after another one
// ended in the same tick must not lose a tick to it.)
enum class ClockPoll : uint8_t { kNone, kTickCount, kDate, kTime };
HostDateTime PollClock(ClockPoll kind);
// Any other service of the machine: what comes after it is no longer the same wait.
void NoteMachineWork();

uint32_t TicksSinceMidnight(const HostDateTime& t);
// The moment of the day at which tick `tick` begins, in nanoseconds.
int64_t TickStartNanos(int64_t tick);

// The BIOS timer: brings the tick count at 0040:006C up to date and raises the
// midnight flag at 0040:0070 when the host's date moved on since the last update
// (a later date; a date set back raises nothing).
// Called whenever the tick count is read, with the kind of reading it serves.
void UpdateBiosTimer(ClockPoll kind = ClockPoll::kNone);

// Forgets the last date seen (machine start).
void ResetBiosTimer();

}  // namespace pc
