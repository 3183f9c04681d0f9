// The door as a child (StartChild): the caller's socket and the node's lock at
// their agreed descriptors, the rest closed, the environment made before the fork.
#include "node/host/door_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "node/host/bbs_records.h"
#include "node/host/child_process.h"
#include "node/host/web_root.h"

namespace node::host {
namespace {

constexpr const char* kDoorName = "vorli";
constexpr int kExecFailed = 127;  // as a shell reports a program it could not run
constexpr int kSignalBase = 128;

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

int WaitForDoor(pid_t door) {
  int status = 0;
  while (waitpid(door, &status, 0) < 0) {
    if (errno != EINTR) return kExecFailed;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return kSignalBase + WTERMSIG(status);
}

}  // namespace node::host
