// Multitasker detection, the time-slice release and the tick delays every wait
// of the door goes through.
#pragma once

#include <array>
#include <cstdint>

namespace drivers {

// Codes of the detected multitasker.
namespace multitasker {
constexpr uint8_t kNone = 0;
constexpr uint8_t kDoubleDos = 1;
constexpr uint8_t kDesqView = 2;
constexpr uint8_t kWindowsStandard = 3;  // standard or real mode
constexpr uint8_t kWindowsEnhanced = 4;
constexpr uint8_t kOs2 = 5;
}  // namespace multitasker

// How TickDelay measures time.
namespace timer {
constexpr uint8_t kBiosTimeOfDay = 0;
constexpr uint8_t kDosTime = 1;
constexpr uint8_t kBiosDataArea = 2;
}  // namespace timer

// What this run found and chose, reset whole by InitMultitasker.
struct MultitaskerSupport {
  uint8_t MultitaskerState = multitasker::kNone;
  uint8_t TimerMethod = timer::kDosTime;
  bool HostReleaseEnabled = true;
  std::array<uint16_t, 12> MonthDays = {31, 28, 31, 30, 31, 30,
                                        31, 31, 30, 31, 30, 31};  // February rewritten by AdvanceSystemDate
};
extern MultitaskerSupport Multitasker;

void InitMultitasker();
// The clock TickDelay counts by, as the BBS's configuration names it.
void UseTimerMethod(uint8_t method);
void ReleaseTimeSlice();
// Waits about n ticks of 55 ms, counted from the next tick edge.
void TickDelay(int16_t n);
// Moves the DOS date one day on (every year divisible by 4 is a leap year).
void AdvanceSystemDate();

}  // namespace drivers
