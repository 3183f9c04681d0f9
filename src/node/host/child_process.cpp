// posix_spawn (or fork and execve) for every child of the node host. Everything
// the child needs is made before it is started (argv, envp, /dev/null); every
// signal is blocked around the start, so that no handler of this process runs in
// the child before its signals are back at their defaults.
//
// posix_spawn first: glibc's shares this process's memory with the child until
// the exec (CLONE_VM | CLONE_VFORK) instead of copying its page tables, which for
// the accept loop, with its two dozen shared libraries mapped, is most of what a
// log-on's start cost it. Its file actions and attributes do what the fork's child
// does below, in the same order. Where it fails (and so a program that cannot be
// run), the fork makes the child that ends with 127.
#include "node/host/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

namespace {

// The child by posix_spawn, as BecomeChild would make it: the descriptors moved
// through copies above every number given (close-on-exec, made here), standard
// streams on /dev/null as asked, every other descriptor closed, the directory,
// the session; every signal at its default but the ignored ones, which are
// ignored here for the moment of the start (every signal is blocked meanwhile),
// none blocked in the child. glibc's own two signals (32 and 33, for thread
// cancellation and set*id) it leaves ignored: no one else sends them, and a glibc
// program installs their handlers itself when it needs them. 0 and `pid`, or the
// error.
int Spawn(const ChildStart& start, char* const* argv, char* const* envp, int null, pid_t& pid) {
  const size_t count = start.descriptors.size();
  int highest = STDERR_FILENO;
  for (const auto& [from, to] : start.descriptors) highest = std::max(highest, to);
  std::vector<int> spare;
  int error = 0;
  for (size_t i = 0; i < count && error == 0; ++i) {
    spare.push_back(fcntl(start.descriptors[i].first, F_DUPFD_CLOEXEC, highest + 1));
    if (spare.back() < 0) error = errno;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  if (null >= 0) {
    const int last = start.nullStandardStreams ? STDERR_FILENO : STDIN_FILENO;
    for (int fd = STDIN_FILENO; fd <= last && error == 0; ++fd)
      error = posix_spawn_file_actions_adddup2(&actions, null, fd);
  }
  for (size_t i = 0; i < count && error == 0; ++i)
    error = posix_spawn_file_actions_adddup2(&actions, spare[i], start.descriptors[i].second);
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1);
  for (int fd = STDERR_FILENO + 1; fd <= highest && error == 0; ++fd) {
    bool kept = false;
    for (size_t i = 0; i < count && !kept; ++i) kept = start.descriptors[i].second == fd;
    if (!kept) error = posix_spawn_file_actions_addclose(&actions, fd);
  }
  if (error == 0 && !start.directory.empty())
    error = posix_spawn_file_actions_addchdir_np(&actions, start.directory.c_str());
  sigset_t defaults, none;
  sigfillset(&defaults);
  for (int sig : start.ignoredSignals) sigdelset(&defaults, sig);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (start.newSession) flags |= POSIX_SPAWN_SETSID;
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
  if (error == 0) error = posix_spawnattr_setflags(&attributes, flags);
  if (error == 0) {
    std::vector<struct sigaction> before(start.ignoredSignals.size());
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (size_t i = 0; i < start.ignoredSignals.size(); ++i) sigaction(start.ignoredSignals[i], &ignore, &before[i]);
    error = posix_spawn(&pid, start.program.c_str(), &actions, &attributes, argv, envp);
    for (size_t i = 0; i < start.ignoredSignals.size(); ++i) sigaction(start.ignoredSignals[i], &before[i], nullptr);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : spare)
    if (fd >= 0) close(fd);
  return error;
}

}  // namespace

pid_t StartChild(const ChildStart& start) {
  const std::vector<char*> argv = Pointers(start.arguments);
  const std::vector<char*> envp = Pointers(start.environment);
  const bool wantsNull = start.nullStandardStreams || start.standardInputNull;
  const int null = wantsNull ? open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
  if (wantsNull && null < 0) return -1;
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old);
  pid_t pid = -1;
  if (Spawn(start, argv.data(), envp.data(), null, pid) != 0) {
    pid = fork();
    if (pid == 0) BecomeChild(start, argv.data(), envp.data(), null);
  }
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
