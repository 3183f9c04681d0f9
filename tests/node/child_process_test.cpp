// StartChild, the one way the node host starts a process: what the child gets
// (its descriptors at their numbers, even where two trade places, and no other;
// every signal at its default but the ones asked ignored, none blocked; its own
// session, directory and environment), this process's signals as they were, and a
// program that cannot be run ending with 127. The child is bash, reporting itself
// from /proc on a pipe.
#include "node/host/child_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using node::host::ChildStart;
using node::host::StartChild;
using Clock = std::chrono::steady_clock;

// All that comes on `fd` until its writers are gone, within a few seconds.
std::string ReadAll(int fd) {
  std::string got;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  char bytes[4096];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, bytes, sizeof bytes);
    if (n <= 0) break;
    got.append(bytes, static_cast<size_t>(n));
  }
  return got;
}

int ExitCodeOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The line of `report` that starts with `key` and a blank or a tab, without them.
std::string Field(const std::string& report, const std::string& key) {
  const size_t at = report.find(key);
  if (at == std::string::npos) return "(none)";
  const size_t from = at + key.size() + 1;
  return report.substr(from, report.find('\n', from) - from);
}

class ChildProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    sigemptyset(&usr2_);
    sigaddset(&usr2_, SIGUSR2);
    // Here: SIGUSR1 ignored, SIGUSR2 blocked, SIGPIPE at its default.
    signal(SIGUSR1, SIG_IGN);
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_BLOCK, &usr2_, &oldMask_);
  }
  void TearDown() override {
    sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
    signal(SIGUSR1, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    std::filesystem::remove_all(dir_);
  }

  sigset_t usr2_, oldMask_;
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() / ("vorli-child-" + std::to_string(getpid()));
};

TEST_F(ChildProcessTest, TheChildGetsItsDescriptorsSignalsSessionAndDirectoryAndNothingElse) {
  std::filesystem::create_directories(dir_);
  int report[2], p[2], q[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(pipe(q), 0);
  // Two descriptors that trade places in the child, and one it must not get.
  ASSERT_EQ(dup2(p[1], 40), 40);
  ASSERT_EQ(dup2(q[1], 41), 41);
  ASSERT_EQ(dup2(p[0], 42), 42);  // open without close-on-exec
  close(p[1]);
  close(q[1]);

  ChildStart start;
  start.program = "/bin/bash";
  // Each line to 3 by itself (a redirected group would hold a copy of a
  // descriptor); the signals from grep, which has them as bash was given them
  // (bash ignores SIGQUIT for itself).
  start.arguments = {"bash", "-c",
                     "echo fds >&3; ls /proc/$$/fd >&3; echo end >&3\n"
                     "read -r stat < /proc/$$/stat; set -- $stat; echo \"session $6 pid $$\" >&3\n"
                     "echo \"cwd $PWD\" >&3; echo \"env ${NAME:-unset} ${HOME:-unset}\" >&3\n"
                     "printf p >&41; printf q >&40\n"
                     "exec grep -E '^Sig(Ign|Blk):' /proc/self/status >&3"};
  start.environment = {"NAME=value"};
  start.descriptors = {{report[1], 3}, {40, 41}, {41, 40}};
  start.nullStandardStreams = true;
  start.newSession = true;
  start.ignoredSignals = {SIGPIPE};
  start.directory = dir_;
  const pid_t pid = StartChild(start);
  ASSERT_GT(pid, 0);
  close(report[1]);
  close(40);
  close(41);
  const std::string said = ReadAll(report[0]);
  EXPECT_EQ(ExitCodeOf(pid), 0) << said;

  const size_t fds = said.find("fds\n"), end = said.find("end\n");
  ASSERT_NE(fds, std::string::npos) << said;
  ASSERT_NE(end, std::string::npos) << said;
  EXPECT_EQ(said.substr(fds + 4, end - fds - 4), "0\n1\n2\n3\n40\n41\n") << "no other descriptor: " << said;
  // SIGPIPE ignored as asked, and glibc's own two (32 and 33), which its
  // posix_spawn leaves ignored; every other at its default.
  EXPECT_EQ(Field(said, "SigIgn:"), "0000000180001000") << said;
  EXPECT_EQ(Field(said, "SigBlk:"), "0000000000000000") << "nothing blocked: " << said;
  EXPECT_EQ(Field(said, "session"), std::to_string(pid) + " pid " + std::to_string(pid)) << said;
  EXPECT_EQ(Field(said, "cwd"), dir_.string()) << said;
  EXPECT_EQ(Field(said, "env"), "value unset") << "the environment given, whole: " << said;
  EXPECT_EQ(ReadAll(42), "p") << "what the child wrote on 41 is the descriptor given as 40 here";
  EXPECT_EQ(ReadAll(q[0]), "q");
  close(42);
  close(p[0]);
  close(q[0]);
  close(report[0]);

  // This process's signals as they were.
  struct sigaction pipeAction {
  }, usr1Action{};
  sigaction(SIGPIPE, nullptr, &pipeAction);
  sigaction(SIGUSR1, nullptr, &usr1Action);
  EXPECT_EQ(pipeAction.sa_handler, SIG_DFL);
  EXPECT_EQ(usr1Action.sa_handler, SIG_IGN);
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_TRUE(sigismember(&mask, SIGUSR2));
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

TEST_F(ChildProcessTest, AProgramThatCannotBeRunEndsWith127) {
  for (const char* program : {"/nonexistent/vorli-none", "/dev/null"}) {
    ChildStart start;
    start.program = program;
    start.arguments = {"none"};
    const pid_t pid = StartChild(start);
    ASSERT_GT(pid, 0) << program;
    EXPECT_EQ(ExitCodeOf(pid), 127) << program;
  }
}

}  // namespace
