// What waiting for a key costs: starts the machine, waits for one key the way the
// door does ("poll": key test plus release call; "read": a blocking key read).

// Prints one line on standard error when the key comes:
//   idle_wait mode=poll key=120 wall_s=5.003 cpu_s=0.004 seen_ns=<realtime ns>
// tools/measure-idle.sh turns that into a summary.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "pc/crt.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/registers.h"
#include "pc/stops.h"
#include "pc/vectors.h"

namespace {

constexpr int kUsageError = 2;

double Seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

// The door's idle loop: test for a key, give the processor away while there is none.
void PollForKey() {
  while (!pc::crt::KeyPressed()) {
    pc::Registers r{};
    r.ax = pc::multiplexfn::kReleaseTimeSlice;
    pc::Intr(pc::vec::kMultiplex, r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "poll";
  if (mode != "poll" && mode != "read") {
    std::fprintf(stderr, "usage: idle_wait [poll|read]\n");
    return kUsageError;
  }

  const auto start = std::chrono::steady_clock::now();
  pc::StartMachine();
  if (mode == "poll") PollForKey();
  const char key = pc::crt::ReadKey();
  const auto seen = std::chrono::system_clock::now();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  const auto seenNs = std::chrono::duration_cast<std::chrono::nanoseconds>(seen.time_since_epoch()).count();
  std::fprintf(stderr, "idle_wait mode=%s key=%d wall_s=%.3f cpu_s=%.3f seen_ns=%lld\n", mode.c_str(),
               static_cast<unsigned char>(key), wall.count(), cpu, static_cast<long long>(seenNs));
  pc::Halt(0);
}
