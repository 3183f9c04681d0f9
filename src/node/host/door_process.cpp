// fork, then in the child: the caller's socket moved to its agreed descriptor, the
// rest closed, signals back to their defaults, the environment set, exec.
#include "node/host/door_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "node/host/bbs_records.h"
#include "node/host/web_root.h"

namespace node::host {
namespace {

constexpr const char* kDoorName = "vorli";
constexpr int kExecFailed = 127;  // as a shell reports a program it could not run
constexpr int kSignalBase = 128;
constexpr int kFirstSpareFd = 10;  // above the descriptors the child arranges

void ResetSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);
  // A caller who drops makes a write fail with EPIPE rather than end the door
  // outside its own exit steps.
  signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Standard input, output and error to /dev/null, the caller's socket to
// kDoorCallerFd and the node's lock to kDoorNodeLockFd (inherited: no
// close-on-exec), every other descriptor closed.
void ArrangeDescriptors(const DoorStart& start) {
  const int caller = start.callerFd >= 0 ? fcntl(start.callerFd, F_DUPFD, kFirstSpareFd) : -1;
  const int lock = start.nodeLockFd >= 0 ? fcntl(start.nodeLockFd, F_DUPFD, kFirstSpareFd) : -1;
  if (!start.keepTerminal) {
    const int null = open("/dev/null", O_RDWR);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) dup2(null, fd);
    if (null > STDERR_FILENO) close(null);
  }
  int firstToClose = STDERR_FILENO + 1;
  if (caller >= 0) {
    dup2(caller, kDoorCallerFd);
    firstToClose = kDoorCallerFd + 1;
  }
  if (lock >= 0) {
    dup2(lock, kDoorNodeLockFd);
    firstToClose = kDoorNodeLockFd + 1;
  }
  close_range(static_cast<unsigned>(firstToClose), UINT_MAX, 0);
}

[[noreturn]] void ExecDoor(const std::filesystem::path& program, const DoorStart& start) {
  ResetSignals();
  ArrangeDescriptors(start);
  if (chdir(start.directory.c_str()) != 0) _exit(kExecFailed);
  if (start.remote.empty())
    unsetenv("VORLI_REMOTE");
  else
    setenv("VORLI_REMOTE", start.remote.c_str(), 1);
  setenv("SLBBS", start.bbsDirectory.c_str(), 1);
  if (start.idleMinutes.empty())
    unsetenv("VORLI_IDLE_MINUTES");
  else
    setenv("VORLI_IDLE_MINUTES", start.idleMinutes.c_str(), 1);
  if (start.writeSeconds.empty())
    unsetenv("VORLI_WRITE_SECONDS");
  else
    setenv("VORLI_WRITE_SECONDS", start.writeSeconds.c_str(), 1);
  if (start.charset.empty())
    unsetenv("VORLI_CHARSET");
  else
    setenv("VORLI_CHARSET", start.charset.c_str(), 1);
  execl(program.c_str(), kDoorName, static_cast<char*>(nullptr));
  _exit(kExecFailed);
}

}  // namespace

std::filesystem::path DoorProgram() {
  const std::filesystem::path door = ProgramDirectory() / kDoorName;
  if (access(door.c_str(), X_OK) != 0) throw HostError("cannot run the door " + door.string());
  return door;
}

pid_t StartDoor(const std::filesystem::path& program, const DoorStart& start) {
  if (!std::filesystem::is_directory(start.directory)) throw HostError("no door directory " + start.directory.string());
  const pid_t pid = fork();
  if (pid < 0) throw HostError("cannot start the door: fork failed");
  if (pid == 0) ExecDoor(program, start);
  return pid;
}

bool DiedBySignal(int code) { return code > kSignalBase && code != kExecFailed; }

int FinishAfterDoor(const std::filesystem::path& program, const DoorStart& call) {
  DoorStart recovery;
  recovery.bbsDirectory = call.bbsDirectory;
  recovery.directory = call.directory;
  return WaitForDoor(StartDoor(program, recovery));
}

int WaitForDoor(pid_t door) {
  int status = 0;
  while (waitpid(door, &status, 0) < 0) {
    if (errno != EINTR) return kExecFailed;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return kSignalBase + WTERMSIG(status);
}

}  // namespace node::host
