// `vorli-node serve`'s log-on slots against callers who hold them: silent
// connections from several addresses, each made again as soon as it is closed,
// for two minutes of the host's time (the server under faketime, its clock ten
// times as fast as the test's), while callers log on and deposit; the password
// checks' pool with several callers typing their passwords at once, and with
// two log-ons stopped in their checks, one of them then killed.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "serve_fixture.h"

namespace {

using vorli_test::kAlicePassword;
using vorli_test::kBobPassword;
using vorli_test::ServeTest;
using vorli_test::process::Clock;

constexpr const char* kNoName = "\r\nNo name was given within 10 seconds. Goodbye.\r\n";

// A connection from `from` to `port`, kept by the caller alone (the attack's thread).
int ConnectFrom(uint16_t port, const std::string& from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class SlotsTest : public ServeTest {
 protected:
  // Each step a caller takes has this long at most, here (real time).
  static constexpr auto kStep = std::chrono::seconds(10);

  std::string UpTo(int fd, const std::string& wanted) { return vorli_test::process::ReadUpTo(fd, wanted, kStep); }

  // One call from `from`: log-on, a deposit of one minute, Quit and the goodbye.
  // True when each step came as it should; nothing is asserted here, so that a
  // call the server turned away is counted, not failed.
  bool DepositOneMinute(const char* from, const std::string& name, const std::string& password) {
    const int fd = Connect(from);
    auto step = [&](const std::string& wanted, const std::string& answer) {
      if (!UpTo(fd, wanted).ends_with(wanted)) return false;
      Send(fd, answer);
      return true;
    };
    const bool called = step("Name: ", name + "\r\n") && step("Password: ", password + "\r\n") &&
                        step("\x1B[6n", "\x1B[5;3R") && step("ANSI graphics (Y/N)? ", "Y\r\n") &&
                        step("RIPscrip graphics (Y/N)? ", "N\r\n") && step("Transfer Time", "d") &&
                        step("Amount (0 to Quit): ", "1\r") && step("Transfer Time", "q") &&
                        UpTo(fd, " minutes left. Goodbye.").ends_with(" minutes left. Goodbye.");
    Hang(fd);
    return called;
  }

  // The figures of the accept loop's last line about its slots, as it logs them at its stop.
  struct SlotFigures {
    int inLogon = -1, checks = -1, waited = -1;
  };
  static SlotFigures FiguresIn(const std::string& log) {
    std::smatch found;
    SlotFigures figures;
    if (std::regex_search(log, found,
                          std::regex("log-on slots: at most ([0-9]+) in log-on at once, at most ([0-9]+) password "
                                     "checks? at once, ([0-9]+) waited for one"))) {
      figures.inLogon = std::stoi(found[1]);
      figures.checks = std::stoi(found[2]);
      figures.waited = std::stoi(found[3]);
    }
    return figures;
  }
};

// Silent connections, three from each of five addresses (as many as one address
// may hold), each made again the moment it is closed, for two minutes of the
// host's time. Each is hung up at its name's deadline (10 s), and nearly every
// one of the callers who log on and deposit meanwhile gets in, and one after.
// (With only a few slots held for the whole log-on time, as before the slots,
// the silent ones took every one of them and the callers were turned away.)
TEST_F(SlotsTest, SilentConnectionsRenewedForTwoMinutesLeaveRoomForCallers) {
  const std::vector<std::string> faster = vorli_test::process::TenTimesFasterClock();
  if (faster.empty()) GTEST_SKIP() << "faketime is not installed";
  // Minutes enough for every deposit a fast machine fits into the attack (the
  // sample's 60 a day of Alice's would run out after some sixty of them).
  std::ofstream(bbs_ / "DATA" / "vorli-node.levels") << "255 unlimited\n";
  StartServer(3, {}, vorli_test::process::DatedHostProgram(), faster);
  const auto attackEnds = Clock::now() + std::chrono::seconds(12);  // two minutes of the server's time
  constexpr int kAddresses = 5, kPerAddress = 3;
  std::atomic<bool> stop{false};
  std::map<std::string, int> endings;  // what each silent connection was told last, counted
  std::string logSoFar;
  std::thread attack([&] {
    struct Silent {
      std::string from;
      int fd;
      std::string got;
    };
    std::vector<Silent> silent;
    for (int a = 0; a < kAddresses; ++a)
      for (int i = 0; i < kPerAddress; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + a);
        silent.push_back({from, ConnectFrom(port_, from), ""});
      }
    while (!stop) {
      std::vector<pollfd> watch{{log_, POLLIN, 0}};
      for (Silent& s : silent) {
        if (s.fd < 0) s.fd = ConnectFrom(port_, s.from);
        watch.push_back({s.fd, POLLIN, 0});
      }
      if (poll(watch.data(), watch.size(), 100) <= 0) continue;
      char buffer[4096];
      if (watch[0].revents != 0) {  // the server's log, read as it comes so that its pipe never fills
        const ssize_t n = read(log_, buffer, sizeof buffer);
        if (n > 0) logSoFar.append(buffer, static_cast<size_t>(n));
      }
      for (size_t i = 0; i < silent.size(); ++i) {
        if (watch[i + 1].revents == 0) continue;
        Silent& s = silent[i];
        const ssize_t n = recv(s.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
          s.got.append(buffer, static_cast<size_t>(n));
          continue;
        }
        ++endings[s.got.ends_with(kNoName) ? std::string("the name's deadline")
                                           : s.got.substr(s.got.size() - std::min<size_t>(s.got.size(), 80))];
        close(s.fd);
        s.fd = ConnectFrom(port_, s.from);
        s.got.clear();
      }
    }
    for (const Silent& s : silent) close(s.fd);
  });

  int calls = 0, inDoor = 0;
  while (Clock::now() < attackEnds || calls < 10) {
    ++calls;
    inDoor += DepositOneMinute("127.0.0.1", calls % 2 == 0 ? "Bob Jones" : "Alice Smith",
                               calls % 2 == 0 ? kBobPassword : kAlicePassword)
                  ? 1
                  : 0;
  }
  stop = true;
  attack.join();
  std::cout << "[ figures  ] " << inDoor << " of " << calls << " callers got in beside " << kAddresses * kPerAddress
            << " silent connections renewed for two minutes of the host's time\n";
  EXPECT_GE(inDoor * 10, calls * 9) << inDoor << " of " << calls << " callers got in";
  EXPECT_TRUE(DepositOneMinute("127.0.0.1", "Alice Smith", kAlicePassword)) << "after the attack";

  // Each silent connection was hung up at its deadline, again and again (in two
  // minutes, some ten times each; at least four here).
  std::string told;
  for (const auto& [ending, count] : endings) told += std::to_string(count) + " x " + ending + "\n";
  EXPECT_GE(endings["the name's deadline"], kAddresses * kPerAddress * 4) << told;
  ASSERT_EQ(StopServer(), 0);
  const std::string log = logSoFar + LogUpTo("every call has ended; stopped");
  EXPECT_NE(log.find("127.0.0.2: no name within 10 s; hung up"), std::string::npos) << log.substr(0, 4000);
  EXPECT_GE(FiguresIn(log).inLogon, kAddresses * kPerAddress) << "the silent ones held their slots";
}

// Six callers send their passwords at once: every one gets in, the accept loop
// lets two of the checks run at a time and the others wait for a place; a caller
// logs on and deposits after.
TEST_F(SlotsTest, PasswordsTypedAtOnceAreCheckedTwoAtATimeAndAllGetIn) {
  StartServer(3);
  constexpr int kCallers = 6;
  std::vector<int> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(Connect(("127.0.0." + std::to_string(2 + i / 3)).c_str()));
    ReadUntil(callers.back(), "Name: ");
    Send(callers.back(), "Alice Smith\r\n");
    ReadUntil(callers.back(), "Password: ");
  }
  for (int fd : callers) Send(fd, std::string(kAlicePassword) + "\r\n");
  for (int fd : callers) ReadUntil(fd, "\x1B[6n");  // the probe that follows a right password
  for (int fd : callers) Hang(fd);
  EXPECT_TRUE(DepositOneMinute("127.0.0.1", "Bob Jones", kBobPassword));
  ASSERT_EQ(StopServer(), 0);
  const SlotFigures figures = FiguresIn(LogUpTo("every call has ended; stopped"));
  EXPECT_EQ(figures.checks, 2);
  EXPECT_GE(figures.waited, 1);
  EXPECT_GE(figures.inLogon, kCallers);
}

// Processor time (user and system, in clock ticks) process `pid` has used so far.
long long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stoll(field);
  return ticks;
}

// Two log-ons stopped (SIGSTOP) in the middle of their password checks hold
// both places of the pool: a third caller's right password waits, and is
// checked as soon as one of the two processes is killed; a caller logs on and
// deposits after.
TEST_F(SlotsTest, ALogOnThatDiesInItsCheckGivesItsPlaceToTheNextInLine) {
  StartServer(3);
  // A caller at "Password: " and its log-on's process.
  auto atPassword = [this](const char* from) {
    const std::vector<pid_t> before = vorli_test::process::ChildrenOf(server_);
    const int fd = Connect(from);
    ReadUntil(fd, "Name: ");
    Send(fd, "Alice Smith\r\n");
    ReadUntil(fd, "Password: ");
    pid_t logon = -1;
    for (const pid_t pid : vorli_test::process::ChildrenOf(server_))
      if (std::find(before.begin(), before.end(), pid) == before.end()) logon = pid;
    return std::pair{fd, logon};
  };
  // Sends the password and stops the log-on once its check has used processor
  // time (it holds a place then); false when the check was over first.
  auto stopInCheck = [this](int fd, pid_t logon) {
    const long long idle = CpuTicks(logon);
    Send(fd, std::string(kAlicePassword) + "\r\n");
    const auto until = Clock::now() + kStep;
    while (CpuTicks(logon) == idle && Clock::now() < until) usleep(500);
    kill(logon, SIGSTOP);
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;  // nothing after the password yet: still in the check
  };
  std::vector<std::pair<int, pid_t>> holding;
  for (int tries = 0; holding.size() < 2 && tries < 20; ++tries) {
    const auto [fd, logon] = atPassword(("127.0.0." + std::to_string(2 + tries % 6)).c_str());
    ASSERT_GT(logon, 0);
    if (stopInCheck(fd, logon)) {
      holding.emplace_back(fd, logon);
    } else {
      kill(logon, SIGKILL);
      Hang(fd);
    }
  }
  ASSERT_EQ(holding.size(), 2u) << "two log-ons stopped in their checks";
  const auto [third, thirdLogon] = atPassword("127.0.0.1");
  Send(third, std::string(kAlicePassword) + "\r\n");
  EXPECT_EQ(vorli_test::process::ReadUpTo(third, "\x1B[6n", std::chrono::milliseconds(1500)), "")
      << "no place while both are held";
  kill(holding[0].second, SIGKILL);
  EXPECT_TRUE(UpTo(third, "\x1B[6n").ends_with("\x1B[6n")) << "the killed one's place went to the third";
  kill(holding[1].second, SIGKILL);
  Hang(third);
  EXPECT_TRUE(DepositOneMinute("127.0.0.1", "Bob Jones", kBobPassword));
}

}  // namespace
