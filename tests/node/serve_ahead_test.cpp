// The telnet log-on `vorli-node serve` starts ahead: it waits with no caller's
// connection until the accept loop hands it the next one, serves that caller's
// log-on and call, and another is started ahead; one that is killed is started
// again (not more than a few a second) and serve keeps taking callers; one that
// ends after it was handed a caller but before it took the connection leaves the
// caller to a log-on started for it; at serve's stop the waiting one ends too.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "serve_fixture.h"

namespace {

using vorli_test::kAlicePassword;
using vorli_test::kBobPassword;
using vorli_test::ServeTest;
using vorli_test::process::AllChildrenOf;
using vorli_test::process::Clock;
using vorli_test::process::Slurp;
using vorli_test::process::WaitingLogonOf;

class AheadTest : public ServeTest {
 protected:
  // The log-on started ahead, other than `other`, once it waits for its hand-over
  // (it said it is ready before its recvmsg, so the next caller is its own); -1
  // when none comes in time.
  pid_t WaitingLogon(pid_t other = -1) const {
    for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline; usleep(5000))
      if (const pid_t pid = WaitingLogonOf(server_); pid > 0 && pid != other && InRecvmsg(pid)) return pid;
    return -1;
  }
  static bool InRecvmsg(pid_t pid) {
    return Slurp("/proc/" + std::to_string(pid) + "/syscall").starts_with(std::to_string(SYS_recvmsg) + " ");
  }

  // From the teller menu: a deposit of one minute, then Quit and the goodbye.
  void DepositAndQuit(int fd) {
    Send(fd, "d");
    ReadUntil(fd, "Amount (0 to Quit): ");
    Send(fd, "1\r");
    ReadUntil(fd, "Transfer Time");
    Send(fd, "q");
    ReadUntil(fd, " minutes left. Goodbye.");
  }
};

TEST_F(AheadTest, TheLogOnStartedAheadServesTheNextCallerAndAnotherIsStarted) {
  StartServer(2);
  const pid_t ahead = WaitingLogon();
  ASSERT_GT(ahead, 0) << "a log-on waits before any caller";
  EXPECT_FALSE(std::filesystem::is_symlink("/proc/" + std::to_string(ahead) + "/fd/3"))
      << "no connection while it waits";

  const int alice = Connect();
  LogOnToMenu(alice, "Alice Smith", kAlicePassword);
  // Alice's door is the child of the process that was waiting.
  const std::vector<pid_t> doors = AllChildrenOf(ahead);
  ASSERT_EQ(doors.size(), 1u) << "the door of the process started ahead";
  EXPECT_NE(Slurp("/proc/" + std::to_string(doors[0]) + "/cmdline").find("vorli"), std::string::npos);
  const pid_t next = WaitingLogon(ahead);
  EXPECT_GT(next, 0) << "the next one is started ahead";
  DepositAndQuit(alice);
  Hang(alice);

  // The next caller is served by the next one.
  const int bob = Connect();
  LogOnToMenu(bob, "Bob Jones", kBobPassword);
  EXPECT_EQ(AllChildrenOf(next).size(), 1u) << "Bob's door is the child of the second one started ahead";
  DepositAndQuit(bob);
}

// The bytes waiting on descriptor `fd` of process `pid` (a copy taken with
// pidfd_getfd); -1 when it cannot be looked at.
int BytesWaitingIn(pid_t pid, int fd) {
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) return -1;
  const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, process, fd, 0));
  close(process);
  if (copy < 0) return -1;
  int bytes = -1;
  if (ioctl(copy, FIONREAD, &bytes) != 0) bytes = -1;
  close(copy);
  return bytes;
}

TEST_F(AheadTest, ACallerHandedToALogOnThatEndsBeforeTakingTheConnectionIsServedByOneStartedForIt) {
  StartServer(2);
  // Stopped once it waits for its hand-over, then given a caller: the hand-over
  // lies unread in its socket (descriptor 7) when it dies.
  const pid_t ahead = WaitingLogon();
  ASSERT_GT(ahead, 0);
  kill(ahead, SIGSTOP);
  const int alice = Connect();
  int waiting = 0;
  for (const auto until = Clock::now() + kPatience; Clock::now() < until && (waiting = BytesWaitingIn(ahead, 7)) == 0;)
    usleep(2000);
  ASSERT_GT(waiting, 0) << "the hand-over was sent to the stopped log-on";
  kill(ahead, SIGKILL);

  LogOnToMenu(alice, "Alice Smith", kAlicePassword);
  DepositAndQuit(alice);
  EXPECT_NE(LogUpTo("one was started for it")
                .find("127.0.0.1: the log-on started ahead ended before it took the call; one was started for it"),
            std::string::npos);
  EXPECT_NE(LogUpTo("logged on").find("Alice Smith (user 1) from 127.0.0.1 logged on"), std::string::npos);
}

TEST_F(AheadTest, AWaitingLogOnKilledIsStartedAgainAtMostAFewTimesASecondAndServeGoesOn) {
  StartServer(2);
  const pid_t first = WaitingLogon();
  ASSERT_GT(first, 0);
  kill(first, SIGKILL);
  // Once serve has seen it end, a caller: served by a log-on started for it or by
  // the next one ahead.
  for (const auto until = Clock::now() + kPatience;
       std::filesystem::exists("/proc/" + std::to_string(first)) && Clock::now() < until;)
    usleep(2000);
  const int alice = Connect();
  LogOnToMenu(alice, "Alice Smith", kAlicePassword);
  DepositAndQuit(alice);
  Hang(alice);

  // Each waiting one killed as soon as it is seen, for a second: the starts are
  // kept apart (a quarter of a second at least), whatever the killing.
  std::set<pid_t> started;
  const auto begun = Clock::now();
  while (Clock::now() < begun + std::chrono::seconds(1)) {
    if (const pid_t pid = WaitingLogonOf(server_); pid > 0 && pid != first) {
      started.insert(pid);
      kill(pid, SIGKILL);
    }
    usleep(2000);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  EXPECT_GE(started.size(), 1u) << "started again after being killed";
  EXPECT_LE(static_cast<double>(started.size()), seconds * 4 + 2) << "in " << seconds << " s";

  const pid_t after = WaitingLogon();
  ASSERT_GT(after, 0) << "one waits again";
  EXPECT_EQ(started.count(after), 0u);
  const int bob = Connect();
  LogOnToMenu(bob, "Bob Jones", kBobPassword);
  EXPECT_EQ(AllChildrenOf(after).size(), 1u) << "the one started again serves Bob";
  DepositAndQuit(bob);
  Hang(bob);

  // At the stop, the waiting one ends with serve.
  const pid_t waiting = WaitingLogon(after);
  ASSERT_GT(waiting, 0);
  ASSERT_EQ(StopServer(), 0);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(waiting))) << "ended before serve's exit";
}

}  // namespace
