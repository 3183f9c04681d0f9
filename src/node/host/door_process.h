// Starting the door (build/vorli, next to this program) for one call, with the
// environment and directory it expects, and waiting for it to end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "node/host/call_clock.h"

namespace node::host {

// The descriptor the caller's socket has in the door (VORLI_REMOTE=telnet:3).
constexpr int kDoorCallerFd = 3;
// The descriptor of the node's lock in the door, so that the node stays taken
// while the door runs, whatever happens to the process that started it.
constexpr int kDoorNodeLockFd = 4;

struct DoorStart {
  std::string remote;               // VORLI_REMOTE: "local", or "telnet:3" with callerFd; empty: unset
  std::string bbsDirectory;         // SLBBS, a DOS name: "C:\NODE1"
  std::filesystem::path directory;  // the door's directory, its current directory
  int callerFd = -1;                // the socket handed on as kDoorCallerFd; -1: none
  int nodeLockFd = -1;              // handed on as kDoorNodeLockFd; -1: none
  std::string idleMinutes;          // VORLI_IDLE_MINUTES; empty: unset
  std::string writeSeconds;         // VORLI_WRITE_SECONDS; empty: unset
  std::string charset;              // VORLI_CHARSET; empty: unset
  bool keepTerminal = false;        // true: the door shares this terminal; false: /dev/null
};

// The door program: "vorli" in the directory of this program; HostError when it is
// not there or cannot be run.
std::filesystem::path DoorProgram();

// Starts the door; VORLI_DRIVE_C is already in this process's environment.
pid_t StartDoor(const std::filesystem::path& program, const DoorStart& start);

// The door's exit code, or 128 + the signal that ended it.
int WaitForDoor(pid_t door);
bool DiedBySignal(int code);

// What the host follows while the door runs, and when it ends the call.
struct DoorWatch {
  std::vector<std::filesystem::path> files;  // a write of the door to one of them calls `changed`
  std::function<void()> changed;             // called every few seconds as well
  // When the call's time is up (read again after each `changed`); null: never.
  std::function<std::chrono::steady_clock::time_point()> end;
  HostClock now = SteadyHostClock();
};
struct DoorEnd {
  int code = 0;         // as WaitForDoor answers
  bool timeUp = false;  // the host ended the door
  std::chrono::steady_clock::time_point at;
};
// Waits for the door to end as WaitForDoor does; meanwhile follows `watch`'s files,
// and once its time is up hangs the door up as a dropped carrier does (SIGHUP: the
// door ends at its next wait, leaving nothing half written), killing it when it has
// not ended a minute later. Timers are clock readings and poll time-outs only.
DoorEnd WatchDoor(pid_t door, const DoorWatch& watch);
// The watch of a call whose time is kept: USER.SL2's time field of `user` followed
// into `clock` (a file that cannot be read is logged once as `who`'s and its last
// figure kept), and the end of the call the clock's.
DoorWatch FollowTimeLeft(CallClock& clock, const std::filesystem::path& userFile, uint32_t user,
                         const std::string& who);

// After a door died by a signal: the door started once more on that node without
// a caller. Before it would bind a caller it puts back what a transaction the dead
// door left half done; then it stops, finding no drivers. Answers its exit code.
int FinishAfterDoor(const std::filesystem::path& program, const DoorStart& call);

}  // namespace node::host
