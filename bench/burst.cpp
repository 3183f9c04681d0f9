// A burst of 64 connections made at once to `vorli-node serve`: the time until
// every one has been asked "Name: ", beside the one second they are meant to
// take at most, and the ratio (median of several bursts).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/node/process_helpers.h"
#include "door_start.h"

namespace {

namespace fs = std::filesystem;
using vorli_bench::Median;
using vorli_test::process::Clock;

constexpr int kRuns = 7;
constexpr int kBurst = 64;
constexpr int kPerAddress = 3;  // the log-on limit of one address
constexpr auto kPatience = std::chrono::seconds(10);
constexpr double kFloorMs = 1000;

int Connect(uint16_t port, int from) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(0x7F000000u | (10u << 16) | static_cast<uint32_t>(from));  // 127.10.0.from
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    std::exit(1);
  return fd;
}

// Milliseconds from the first connect to the last "Name: ".
double Burst(uint16_t port) {
  const auto start = Clock::now();
  std::vector<int> fds;
  for (int i = 0; i < kBurst; ++i) fds.push_back(Connect(port, 1 + i / kPerAddress));
  std::vector<std::string> got(fds.size());
  size_t greeted = 0;
  std::vector<bool> done(fds.size(), false);
  while (greeted < fds.size() && Clock::now() < start + kPatience) {
    std::vector<pollfd> watch;
    for (int fd : fds) watch.push_back({fd, POLLIN, 0});
    poll(watch.data(), watch.size(), 100);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (done[i] || watch[i].revents == 0) continue;
      char bytes[512];
      const ssize_t n = read(fds[i], bytes, sizeof bytes);
      if (n <= 0) std::exit(1);
      got[i].append(bytes, static_cast<size_t>(n));
      if (got[i].find("Name: ") != std::string::npos) {
        done[i] = true;
        ++greeted;
      }
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  for (int fd : fds) close(fd);
  if (greeted < fds.size()) std::exit(1);
  return ms;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vorli-burst-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path bbs = fs::path(pattern) / "bbs";
  const std::string sample = vorli_test::process::HostProgram().string() + " sample " + bbs.string() + " >/dev/null";
  if (std::system(sample.c_str()) != 0) return 1;
  int log = -1;
  const pid_t serve = vorli_test::process::StartServe(bbs, std::nullopt, log, {"--max-logons", std::to_string(kBurst)});
  std::string opening;
  const auto port = vorli_test::process::ListeningPort(log, kPatience, opening);
  if (!port) return 1;
  std::vector<double> bursts;
  for (int i = 0; i < kRuns; ++i) {
    bursts.push_back(Burst(*port));
    // The burst's log-ons see their hang-ups and end before the next.
    for (const auto deadline = Clock::now() + kPatience;
         !vorli_test::process::ChildrenOf(serve).empty() && Clock::now() < deadline;)
      usleep(10000);
  }
  kill(-serve, SIGTERM);
  waitpid(serve, nullptr, 0);
  fs::remove_all(pattern);
  const double b = Median(bursts);
  std::printf("%d connections at once, each to \"Name: \", median of %d: %.1f ms, against %.0f ms, ratio %.3f\n",
              kBurst, kRuns, b, kFloorMs, b / kFloorMs);
}
