// fork and execve for every child of the node host. Everything the child needs is
// made before the fork (argv, envp, /dev/null); every signal is blocked around
// the fork, so that no handler of this process runs in the child before its
// signals are back at their defaults.
#include "node/host/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <system_error>

#include "node/host/bbs_records.h"

extern char** environ;

namespace node::host {
namespace {

constexpr int kExecFailed = 127;

// In the child: the descriptors to their numbers (first out of the way, so that
// no move overwrites one still to be moved), then every other one closed.
bool ArrangeDescriptors(const ChildStart& start, int null) {
  int spare[16];
  const size_t count = start.descriptors.size();
  if (count > sizeof spare / sizeof spare[0]) return false;
  int highestTarget = STDERR_FILENO;
  for (size_t i = 0; i < count; ++i) highestTarget = std::max(highestTarget, start.descriptors[i].second);
  // Above every number given, and as low as may be: a low descriptor limit still has room.
  for (size_t i = 0; i < count; ++i) {
    spare[i] = fcntl(start.descriptors[i].first, F_DUPFD_CLOEXEC, highestTarget + 1);
    if (spare[i] < 0) return false;
  }
  if (null >= 0) {
    const int last = start.nullStandardStreams ? STDERR_FILENO : STDIN_FILENO;
    for (int fd = STDIN_FILENO; fd <= last; ++fd)
      if (dup2(null, fd) < 0) return false;
  }
  int highest = STDERR_FILENO;
  for (size_t i = 0; i < count; ++i) {
    const int to = start.descriptors[i].second;
    if (dup2(spare[i], to) < 0) return false;  // dup2 leaves close-on-exec off
    if (to > highest) highest = to;
  }
  close_range(static_cast<unsigned>(highest) + 1, UINT_MAX, 0);
  for (int fd = STDIN_FILENO; fd <= highest; ++fd) {
    bool kept = fd <= STDERR_FILENO;
    for (size_t i = 0; i < count && !kept; ++i) kept = start.descriptors[i].second == fd;
    if (!kept) close(fd);
  }
  return true;
}

[[noreturn]] void BecomeChild(const ChildStart& start, char* const* argv, char* const* envp, int null) {
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  for (int sig : start.ignoredSignals) signal(sig, SIG_IGN);
  if (start.newSession) setsid();
  if (!ArrangeDescriptors(start, null)) _exit(kExecFailed);
  if (!start.directory.empty() && chdir(start.directory.c_str()) != 0) _exit(kExecFailed);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(start.program.c_str(), argv, envp);
  _exit(kExecFailed);
}

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    bool replaced = false;
    for (const auto& [name, value] : set) replaced = replaced || (text.starts_with(name + "="));
    if (!replaced) environment.emplace_back(text);
  }
  for (const auto& [name, value] : set)
    if (!value.empty()) environment.push_back(name + "=" + value);
  return environment;
}

pid_t StartChild(const ChildStart& start) {
  const std::vector<char*> argv = Pointers(start.arguments);
  const std::vector<char*> envp = Pointers(start.environment);
  const bool wantsNull = start.nullStandardStreams || start.standardInputNull;
  const int null = wantsNull ? open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
  if (wantsNull && null < 0) return -1;
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) BecomeChild(start, argv.data(), envp.data(), null);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (null >= 0) close(null);
  return pid;
}

std::filesystem::path ThisProgram() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw HostError("cannot find this program: " + error.message());
  return self;
}

}  // namespace node::host
