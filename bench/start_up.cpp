// How long the door takes from its start to its first screen at the caller's end,
// beside the floor of a minimal C program (bench/minimal_door.c) that opens and reads
// the same files and sends the same bytes, in the same run. Each is started as the
// BBS starts the door: fork and exec on a connected loopback socket (descriptor 3),
// the call already written into node 1's CONFIG.SL2 of a sample BBS. The door's first
// screen is recorded once, at the start of the run, and given to the C program. The
// times run from just before the fork to the first byte and to the whole first screen
// at the caller's end; the medians, their floors and the ratios are printed.
//   start_up [DOOR]   DOOR: another build of the door to measure (default build/vorli)
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/node/process_helpers.h"
#include "door_start.h"
#include "node/host/bbs_records.h"

namespace {

namespace fs = std::filesystem;
using vorli_test::process::Clock;

constexpr int kRuns = 201;
constexpr int kPatienceMs = 10000;
constexpr int kQuietMs = 300;  // the first screen is whole when nothing more comes for this long
constexpr const char* kMenu = "Please choose a function:";

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Times {
  double first = 0, whole = 0;  // ms from just before the fork
};

// Appends what `fd` has within `ms`; false at the end of the connection or the time.
bool ReadSome(int fd, std::string& into, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char buffer[8192];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  into.append(buffer, static_cast<size_t>(n));
  return true;
}

// The door's first screen: everything it sends up to the menu and after it until it waits.
std::string RecordScreen(const fs::path& bbs, const std::string& door) {
  int server = -1;
  const int fd = vorli_bench::LoopbackPair(server);
  const pid_t child = vorli_bench::StartOnSocket(server, bbs, bbs / "DOOR", {door.c_str()});
  std::string screen;
  while (screen.find(kMenu) == std::string::npos)
    if (!ReadSome(fd, screen, kPatienceMs)) std::exit(1);
  while (ReadSome(fd, screen, kQuietMs)) {}
  close(fd);
  waitpid(child, nullptr, 0);
  return screen;
}

// One start of `argv` until `screen` has arrived whole; the bytes must be the same.
Times StartOnce(const fs::path& bbs, const std::vector<const char*>& argv, const std::string& screen) {
  int server = -1;
  const int fd = vorli_bench::LoopbackPair(server);
  const auto start = Clock::now();
  const pid_t child = vorli_bench::StartOnSocket(server, bbs, bbs / "DOOR", argv);
  Times t;
  std::string got;
  while (got.size() < screen.size()) {
    if (!ReadSome(fd, got, kPatienceMs)) break;
    if (t.first == 0) t.first = Milliseconds(Clock::now() - start);
  }
  t.whole = Milliseconds(Clock::now() - start);
  close(fd);
  waitpid(child, nullptr, 0);
  if (got != screen) {
    std::fprintf(stderr, "%s sent %zu bytes, not the %zu of the first screen\n", argv[0], got.size(), screen.size());
    std::exit(1);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/vorli-startup-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path bbs = fs::path(pattern) / "bbs";
  const std::string sample = vorli_test::process::HostProgram().string() + " sample " + bbs.string() + " >/dev/null";
  if (std::system(sample.c_str()) != 0) return 1;
  // The call of user 1 (Alice Smith) in node 1, as the BBS writes it before the door.
  node::host::UseBbsDirectory(bbs);
  const node::host::UserEntry user = node::host::ReadCaller(node::host::UserFileOf(1), 1);
  node::host::WriteCall(1, node::host::Call{user.number, user.timeLeft, true, false});

  const std::string door = argc > 1 ? fs::absolute(argv[1]).string() : vorli_test::process::DoorProgram().string();
  const std::string minimal = vorli_test::process::BuiltProgram("minimal_door").string();
  RecordScreen(bbs, door);  // the first start makes VORLI.DAT; later ones find the account, one clear more
  const std::string screen = RecordScreen(bbs, door);
  const fs::path screenFile = fs::path(pattern) / "screen";
  std::ofstream(screenFile, std::ios::binary) << screen;

  std::vector<double> doorFirst, doorWhole, floorFirst, floorWhole;
  for (int i = 0; i < kRuns; ++i) {
    const Times d = StartOnce(bbs, {door.c_str()}, screen);
    const Times f = StartOnce(bbs, {minimal.c_str(), bbs.c_str(), screenFile.c_str()}, screen);
    doorFirst.push_back(d.first);
    doorWhole.push_back(d.whole);
    floorFirst.push_back(f.first);
    floorWhole.push_back(f.whole);
  }
  fs::remove_all(pattern);

  using vorli_bench::Median;
  std::printf("door start to the first byte, median of %d: door %.2f ms, minimal C program %.2f ms, ratio %.2f\n",
              kRuns, Median(doorFirst), Median(floorFirst), Median(doorFirst) / Median(floorFirst));
  std::printf(
      "door start to the whole first screen (%zu bytes), median of %d: door %.2f ms, minimal C program %.2f ms, "
      "ratio %.2f\n",
      screen.size(), kRuns, Median(doorWhole), Median(floorWhole), Median(doorWhole) / Median(floorWhole));
}
