// `vorli-node serve` under load: a burst of connections at once, each greeted;
// the descriptor limit reached in the accept loop and in the web listener, where
// neither spins, and a caller who logs on and deposits once descriptors are free.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "process_memory.h"
#include "serve_fixture.h"
#include "web_socket_client.h"

namespace {

using vorli_test::kAlicePassword;
using vorli_test::ServeTest;
using vorli_test::process::Clock;
namespace ws = vorli_test::ws;

constexpr int kBurst = 64;
constexpr int kPerAddress = 3;  // the log-on limit of one address

// Processor time (user and system) a process has used so far, from /proc/PID/stat.
std::chrono::milliseconds CpuTime(pid_t pid) {
  const std::string stat = vorli_test::process::Slurp("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stoll(field);  // utime, stime
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// The lowest descriptor number `pid` has free: as its limit, no new descriptor can be had.
rlim_t LowestFreeDescriptor(pid_t pid) {
  std::set<long> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    open.insert(std::stol(entry.path().filename().string()));
  rlim_t lowest = 0;
  while (open.contains(static_cast<long>(lowest))) ++lowest;
  return lowest;
}

// Sets the soft descriptor limit of `pid`; answers the one it had.
rlimit SetDescriptorLimit(pid_t pid, rlim_t soft) {
  rlimit old{};
  prlimit(pid, RLIMIT_NOFILE, nullptr, &old);
  const rlimit now{soft, old.rlim_max};
  EXPECT_EQ(prlimit(pid, RLIMIT_NOFILE, &now, nullptr), 0) << std::strerror(errno);
  return old;
}

class LoadTest : public ServeTest {
 protected:
  // The deposit of 10 minutes from the teller menu, then Quit and the goodbye.
  void DepositTenAndQuit(int fd) {
    Send(fd, "d");
    ReadUntil(fd, "Amount (0 to Quit): ");
    Send(fd, "10\r");
    ReadUntil(fd, "Transfer Time");
    Send(fd, "q");
    const std::optional<std::string> rest = ReadToHangUp(fd);
    ASSERT_TRUE(rest);
    EXPECT_NE(rest->find("You have 50 minutes left. Goodbye."), std::string::npos) << *rest;
  }
};

// Sixty-four connections made at once are each asked their name: the backlog
// holds them all and the loop takes every one waiting at each wake-up.
TEST_F(LoadTest, ABurstOfConnectionsIsEachAskedItsName) {
  StartServer(3, {"--max-logons", std::to_string(kBurst)});
  std::vector<int> burst;
  for (int i = 0; i < kBurst; ++i) burst.push_back(Connect(("127.0.1." + std::to_string(1 + i / kPerAddress)).c_str()));
  const auto deadline = Clock::now() + std::chrono::seconds(10);  // a bound, not a timing
  int greeted = 0;
  for (int fd : burst) {
    const std::string got =
        vorli_test::process::ReadUpTo(fd, "Name: ", std::max(Clock::duration::zero(), deadline - Clock::now()));
    greeted += got.ends_with("Name: ") ? 1 : 0;
  }
  EXPECT_EQ(greeted, kBurst);
}

// With no descriptor left, the accept loop and the web listener stop taking
// for a second at a time (logged once) instead of failing accept4 in a loop; once
// descriptors are free again, a caller logs on and deposits.
TEST_F(LoadTest, OutOfDescriptorsNeitherProcessSpinsAndTakingResumes) {
  StartServer(2, {"--listen-web", "127.0.0.1:0", "--max-logons", "32"});  // room beside the released ones
  std::string said = LogUpTo("the web page on");
  said += LogUpTo("\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(said, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/"))) << said;
  const uint16_t webPort = static_cast<uint16_t>(std::stoi(m[1]));
  pid_t web = -1;
  const auto found = Clock::now() + kPatience;
  while (web < 0 && Clock::now() < found) {
    for (pid_t pid : vorli_test::process::ChildrenOf(server_))
      if (vorli_test::memory::RoleOf(pid) == "web") web = pid;
    if (web < 0) usleep(10000);
  }
  ASSERT_GT(web, 0);
  const std::string host = "127.0.0.1:" + std::to_string(webPort);
  const int first = ConnectTo(webPort, "127.0.0.1");  // the web listener has started: it serves the page
  Send(first, "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  const std::optional<std::string> page = ReadToHangUp(first);
  ASSERT_TRUE(page && page->starts_with("HTTP/1.1 200"));
  Hang(first);

  // Every descriptor each may have is open: the next accept4 fails with EMFILE.
  const rlimit serverLimit = SetDescriptorLimit(server_, LowestFreeDescriptor(server_));
  const rlimit webLimit = SetDescriptorLimit(web, LowestFreeDescriptor(web));
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) held.push_back(Connect(("127.0.2." + std::to_string(1 + i)).c_str()));
  for (int i = 0; i < 8; ++i) held.push_back(ConnectTo(webPort, ("127.0.3." + std::to_string(1 + i)).c_str()));
  std::string out;
  for (int both = 0; both < 2; ++both) out += LogUpTo("out of descriptors");
  for (const char* who : {"server: out of descriptors", "web: listener: out of descriptors"})
    EXPECT_NE(out.find(who), std::string::npos) << out;
  const auto serverBefore = CpuTime(server_), webBefore = CpuTime(web);
  const auto watched = std::chrono::seconds(3);
  usleep(static_cast<useconds_t>(std::chrono::microseconds(watched).count()));
  const auto serverUsed = CpuTime(server_) - serverBefore, webUsed = CpuTime(web) - webBefore;
  // A few percent at most: a loop that spins on EMFILE takes the whole processor.
  EXPECT_LT(serverUsed.count(), 150) << "ms of processor time in " << watched.count() << " s";
  EXPECT_LT(webUsed.count(), 150) << "ms of processor time in " << watched.count() << " s";

  for (int fd : held) Hang(fd);
  prlimit(server_, RLIMIT_NOFILE, &serverLimit, nullptr);
  prlimit(web, RLIMIT_NOFILE, &webLimit, nullptr);
  const std::string resumed = LogUpTo("server: taking callers again");
  EXPECT_NE(resumed.find("server: taking callers again"), std::string::npos) << resumed;
  EXPECT_EQ(resumed.find("server: out of descriptors"), std::string::npos) << "said once: " << resumed;
  const int alice = Connect("127.0.4.1");
  LogOnToMenu(alice, "Alice Smith", kAlicePassword);
  DepositTenAndQuit(alice);
  // And the web listener takes pages again.
  const int again = ConnectTo(webPort, "127.0.4.2");
  EXPECT_TRUE(ws::Handshake(again, host, "http://" + host, "/ws", "Sec-WebSocket-Protocol: vorli\r\n")
                  .starts_with("HTTP/1.1 101"));
}

}  // namespace
