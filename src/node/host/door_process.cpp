// The door as a child (StartChild): the caller's socket and the node's lock at
// their agreed descriptors, the rest closed, the environment made before the fork.
#include "node/host/door_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "node/host/bbs_records.h"
#include "node/host/child_process.h"
#include "node/host/host_log.h"
#include "node/host/user_records.h"
#include "node/host/web_root.h"

namespace node::host {
namespace {

constexpr const char* kDoorName = "vorli";
constexpr int kExecFailed = 127;  // as a shell reports a program it could not run
constexpr int kSignalBase = 128;
// How often the watched files are read even without a notice of a change.
constexpr auto kLookAgain = std::chrono::seconds(5);
// Writes to the followed files are taken at most this often: every write to
// USER.SL2, whichever caller's record, wakes the watch of every call, and with
// many callers those wake-ups cost more than the transactions. The time left is
// read again just before the time is up in any case.
constexpr auto kFollowGap = std::chrono::seconds(1);
// The longest single wait: without a descriptor for the door's end (an old
// kernel), a short one, so that its end is seen soon.
constexpr auto kLongestWait = std::chrono::seconds(1);
constexpr auto kLongestBlindWait = std::chrono::milliseconds(100);
// How long a door told to hang up may take before it is killed.
constexpr auto kHangUpGrace = std::chrono::minutes(1);

int CodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return kSignalBase + WTERMSIG(status);
}

// Empties an inotify descriptor's queue; true when anything was there.
bool Drain(int fd) {
  bool any = false;
  alignas(inotify_event) char events[4096];
  while (read(fd, events, sizeof events) > 0) any = true;
  return any;
}

ChildStart DoorChild(const std::filesystem::path& program, const DoorStart& start) {
  ChildStart child;
  child.program = program;
  child.arguments = {kDoorName};
  child.environment = EnvironmentWith({{"VORLI_REMOTE", start.remote},
                                       {"SLBBS", start.bbsDirectory},
                                       {"VORLI_IDLE_MINUTES", start.idleMinutes},
                                       {"VORLI_WRITE_SECONDS", start.writeSeconds},
                                       {"VORLI_CHARSET", start.charset}});
  if (start.callerFd >= 0) child.descriptors.emplace_back(start.callerFd, kDoorCallerFd);
  if (start.nodeLockFd >= 0) child.descriptors.emplace_back(start.nodeLockFd, kDoorNodeLockFd);
  child.nullStandardStreams = !start.keepTerminal;
  child.standardInputNull = false;
  // A caller who drops makes a write fail with EPIPE rather than end the door
  // outside its own exit steps.
  child.ignoredSignals = {SIGPIPE};
  child.directory = start.directory;
  return child;
}

}  // namespace

std::filesystem::path DoorProgram() {
  const std::filesystem::path door = ProgramDirectory() / kDoorName;
  if (access(door.c_str(), X_OK) != 0) throw HostError("cannot run the door " + door.string());
  return door;
}

pid_t StartDoor(const std::filesystem::path& program, const DoorStart& start) {
  if (!std::filesystem::is_directory(start.directory)) throw HostError("no door directory " + start.directory.string());
  const pid_t pid = StartChild(DoorChild(program, start));
  if (pid < 0) throw HostError("cannot start the door: fork failed");
  return pid;
}

bool DiedBySignal(int code) { return code > kSignalBase && code != kExecFailed; }

int FinishAfterDoor(const std::filesystem::path& program, const DoorStart& call) {
  DoorStart recovery;
  recovery.bbsDirectory = call.bbsDirectory;
  recovery.directory = call.directory;
  return WaitForDoor(StartDoor(program, recovery));
}

DoorEnd WatchDoor(pid_t door, const DoorWatch& watch) {
  using Clock = std::chrono::steady_clock;
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, door, 0));
  const int notify = watch.files.empty() ? -1 : inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  for (const std::filesystem::path& file : watch.files)
    if (notify >= 0) inotify_add_watch(notify, file.c_str(), IN_MODIFY);
  DoorEnd result;
  Clock::time_point lookAgain = watch.now() + kLookAgain;
  Clock::time_point followAgain{};  // till then, writes wait in the inotify queue
  bool killDue = false;             // told to hang up, not ended yet
  Clock::time_point killAt{};
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(door, &status, WNOHANG);
    if (got == door) {
      result.code = CodeOf(status);
      break;
    }
    if (got < 0 && errno != EINTR) {
      result.code = kExecFailed;
      break;
    }
    Clock::time_point now = watch.now();
    if (now >= lookAgain) {
      if (watch.changed) watch.changed();
      lookAgain = now + kLookAgain;
    }
    if (!result.timeUp && watch.end && now >= watch.end()) {
      if (watch.changed) watch.changed();  // a last transaction may have moved the end
      if (now >= watch.end()) {
        kill(door, SIGHUP);
        result.timeUp = true;
        killDue = true;
        killAt = now + kHangUpGrace;
      }
    } else if (killDue && now >= killAt) {
      kill(door, SIGKILL);
      killDue = false;
    }
    Clock::time_point wake = std::min(lookAgain, now + (ended >= 0 ? kLongestWait : kLongestBlindWait));
    if (!result.timeUp && watch.end) wake = std::min(wake, watch.end());
    if (killDue) wake = std::min(wake, killAt);
    const bool following = now >= followAgain;
    if (!following) wake = std::min(wake, followAgain);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    pollfd fds[2] = {{ended, POLLIN, 0}, {following ? notify : -1, POLLIN, 0}};
    poll(fds, 2, static_cast<int>(std::max<long long>(wait, 0)));
    if (notify >= 0 && (fds[1].revents & POLLIN) != 0 && Drain(notify) && watch.changed) {
      watch.changed();
      followAgain = watch.now() + kFollowGap;
    }
  }
  result.at = watch.now();
  if (ended >= 0) close(ended);
  if (notify >= 0) close(notify);
  return result;
}

DoorWatch FollowTimeLeft(CallClock& clock, const std::filesystem::path& userFile, uint32_t user,
                         const std::string& who) {
  DoorWatch watch;
  watch.files = {userFile};
  auto failed = std::make_shared<bool>(false);
  watch.changed = [&clock, userFile, user, who, failed] {
    try {
      clock.DoorWrote(ReadUser(userFile, user).timeLeft);
    } catch (const HostError& e) {
      if (!*failed) Log(who, std::string("cannot follow the time left: ") + e.what());
      *failed = true;
    }
  };
  watch.end = [&clock] { return clock.End(); };
  return watch;
}

int WaitForDoor(pid_t door) {
  int status = 0;
  while (waitpid(door, &status, 0) < 0) {
    if (errno != EINTR) return kExecFailed;
  }
  return CodeOf(status);
}

}  // namespace node::host
