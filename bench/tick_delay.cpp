// How long the door's pauses last on the host's own clock, for each timer method:
// the wait for the first tick edge is not counted, so a pause of n ticks lasts
// between n and n + 1 ticks of 54.9 ms.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <thread>

#include "drivers/multitasker.h"
#include "pc/machine.h"

namespace {

constexpr double kTickMillis = 86'400'000.0 / 1'573'040;

double MillisOf(int16_t ticks) {
  // Start anywhere inside a tick, as a door's pause does.
  std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 55'000));
  const auto start = std::chrono::steady_clock::now();
  drivers::TickDelay(ticks);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  pc::StartMachine(pc::LocalConsole::kNone);
  drivers::InitMultitasker();
  const char* names[] = {"BIOS time of day", "DOS time", "BIOS data area"};
  std::printf("%-18s %6s %10s %10s %9s\n", "method", "ticks", "expected", "measured", "off(tick)");
  for (uint8_t method = 0; method <= 2; ++method) {
    drivers::Multitasker.TimerMethod = method;
    for (const int16_t n : std::initializer_list<int16_t>{1, 4, 9, 35, 54}) {
      // The edge wait comes first and is not counted: 0 to 1 tick over n is on time.
      const double ms = MillisOf(n);
      const double expected = n * kTickMillis;
      std::printf("%-18s %6d %8.1fms %8.1fms %+9.2f\n", names[method], n, expected, ms, (ms - expected) / kTickMillis);
    }
  }
}
