// Detects DESQview, Windows, OS/2 and DoubleDOS once; gives time slices away;
// measures pauses in clock ticks by one of three clocks.
#include "drivers/multitasker.h"

#include "pc/clock.h"
#include "pc/interrupts.h"
#include "pc/memory.h"
#include "pc/vectors.h"

namespace drivers {

MultitaskerSupport Multitasker;

namespace {

constexpr uint8_t kDoubleDosCheck = 0xE4;
constexpr uint16_t kDesqViewCheck = 0x2B01;  // set date with the DESQview signature
constexpr uint16_t kDesqViewRelease = 0x1000;
constexpr uint16_t kDoubleDosRelease = 0xEE01;  // give away one tick
constexpr uint8_t kOs2MajorVersion = 20;

constexpr pc::FarPtr kBiosTickCount{pc::bda::kSegment, pc::bda::kTickCount};
constexpr uint8_t kMidnightPassed = 1;

pc::Registers Call(uint8_t number, pc::Registers r) {
  pc::Intr(number, r);
  return r;
}

bool DetectDesqView() {
  pc::Registers r;
  r.ax = kDesqViewCheck;
  r.cx = 0x4445;  // 'DE'
  r.dx = 0x5351;  // 'SQ'
  r.es = 0x00B0;
  r.di = 0;
  return Call(pc::vec::kDos, r).al() != 0xFF;
}

bool DetectWindowsEnhanced() {
  pc::Registers r;
  r.ax = pc::multiplexfn::kWindowsEnhancedCheck;
  const uint8_t al = Call(pc::vec::kMultiplex, r).al();
  return al != 0x00 && al != 0x80;
}

bool DetectOs2() {
  pc::Registers r;
  r.set_ah(pc::dosfn::kGetVersion);
  return Call(pc::vec::kDos, r).al() == kOs2MajorVersion;
}

bool DetectWindowsStandard() {
  pc::Registers r;
  r.ax = pc::multiplexfn::kWindowsStandardCheck;
  return Call(pc::vec::kMultiplex, r).ax == 0;
}

bool DetectDoubleDos() {
  pc::Registers r;
  r.set_ah(kDoubleDosCheck);
  return Call(pc::vec::kDos, r).al() != 0;
}

// Interrupt 0x1A, AH = 0: the low word of the tick count. A midnight indication
// of exactly 1 is DOS's date change, which this reading has taken from DOS.
uint16_t ReadTimeOfDay() {
  const pc::Registers r = Call(pc::vec::kTimeOfDay, pc::Registers{});
  if (r.al() == kMidnightPassed) AdvanceSystemDate();
  return r.dx;
}

uint8_t ReadHundredths() {
  pc::Registers r;
  r.set_ah(pc::dosfn::kGetTime);
  return Call(pc::vec::kDos, r).dl();
}

void DelayByTimeOfDay(int16_t n) {
  const uint16_t start = ReadTimeOfDay();
  uint16_t c;
  do c = ReadTimeOfDay();
  while (c == start);
  int32_t left = n;
  do {
    ReleaseTimeSlice();
    const uint16_t now = ReadTimeOfDay();
    left -= static_cast<uint16_t>(now - c);  // ticks since the previous reading, across a wrap
    c = now;
  } while (left > 0);
}

void DelayByDosTime(int16_t n) {
  // 5.5 hundredths a tick, in 16 bits: a large n turns negative and ends at once.
  int16_t h = static_cast<int16_t>(5 * n + n / 2);
  const uint8_t start = ReadHundredths();
  uint8_t c;
  do c = ReadHundredths();
  while (c == start);
  do {
    ReleaseTimeSlice();
    const uint8_t now = ReadHundredths();
    const int elapsed = now >= c ? now - c : (100 - c) + now;
    h = static_cast<int16_t>(h - elapsed);
    c = now;
  } while (h > 0);
}

// The count restarts at 0 at midnight; a day's ticks are added for every restart
// seen, so that a wait reaching past midnight still ends on time.
void DelayByBiosDataArea(int16_t n) {
  const uint32_t start = pc::PeekL(kBiosTickCount);
  uint32_t t;
  do t = pc::PeekL(kBiosTickCount);
  while (t == start);
  const int64_t target = int64_t{t} + n;
  uint32_t previous = t;
  int64_t restarts = 0;
  int64_t c;
  do {
    ReleaseTimeSlice();
    const uint32_t now = pc::PeekL(kBiosTickCount);
    if (now < previous) restarts += pc::kTicksPerDay;  // where the BIOS restarts its count
    previous = now;
    c = now + restarts;
  } while (target > c);
}

}  // namespace

void InitMultitasker() {
  Multitasker = {};
  struct Test {
    bool (*found)();
    uint8_t code;
  };
  static constexpr Test kTests[] = {
      {DetectDesqView, multitasker::kDesqView},
      {DetectWindowsEnhanced, multitasker::kWindowsEnhanced},
      {DetectOs2, multitasker::kOs2},
      {DetectWindowsStandard, multitasker::kWindowsStandard},
      {DetectDoubleDos, multitasker::kDoubleDos},
  };
  for (const Test& test : kTests) {
    if (Multitasker.MultitaskerState != multitasker::kNone) break;
    if (test.found()) Multitasker.MultitaskerState = test.code;
  }
}

void UseTimerMethod(uint8_t method) { Multitasker.TimerMethod = method; }

void ReleaseTimeSlice() {
  pc::Registers r;
  switch (Multitasker.MultitaskerState) {
    case multitasker::kDesqView:
      r.ax = kDesqViewRelease;
      pc::Intr(pc::vec::kSystemServices, r);
      return;
    case multitasker::kDoubleDos:
      r.ax = kDoubleDosRelease;
      pc::Intr(pc::vec::kDos, r);
      return;
    default:
      if (Multitasker.HostReleaseEnabled) {
        r.ax = pc::multiplexfn::kReleaseTimeSlice;
        pc::Intr(pc::vec::kMultiplex, r);
        if (r.al() == 0) return;
        Multitasker.HostReleaseEnabled = false;
      }
      r = pc::Registers{};
      pc::Intr(pc::vec::kDosIdle, r);
  }
}

void TickDelay(int16_t n) {
  switch (Multitasker.TimerMethod) {
    case timer::kBiosTimeOfDay: DelayByTimeOfDay(n); break;
    case timer::kDosTime: DelayByDosTime(n); break;
    case timer::kBiosDataArea: DelayByBiosDataArea(n); break;
    default: break;  // an unknown method does not wait
  }
}

void AdvanceSystemDate() {
  pc::Registers r;
  r.set_ah(pc::dosfn::kGetDate);
  pc::Intr(pc::vec::kDos, r);
  uint16_t year = r.cx;
  uint8_t month = r.dh();
  uint8_t day = r.dl();

  Multitasker.MonthDays[1] = (year % 4 == 0) ? 29 : 28;
  ++day;
  if (month >= 1 && month <= 12 && day > Multitasker.MonthDays[month - 1]) {
    day = 1;
    ++month;
  }
  if (month > 12) {
    month = 1;
    ++year;
  }

  r = pc::Registers{};
  r.set_ah(pc::dosfn::kSetDate);
  r.cx = year;
  r.set_dh(month);
  r.set_dl(day);
  pc::Intr(pc::vec::kDos, r);
}

}  // namespace drivers
