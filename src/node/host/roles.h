// The node host's own processes (roles), each started as a fresh image of this
// program: `vorli-node --internal-role ROLE KEY=VALUE...`, given only the
// descriptors and settings its job needs. No role is a fork of a process that has
// read a secret: the accept loop, which starts them, never reads one.
//
//   logon  a telnet or web caller's log-on, then the call: connection on
//          kRoleConnectionFd, notes to the accept loop on kRoleNotesFd, its
//          log-on slot on kRoleSlotFd (logon_slot.h); reads the one caller's
//          hash after the name is given. Also the call after an SSH log-on
//          (settings caller=N, protocol=raw; no slot). A telnet or web log-on
//          is started ahead (setting waiting=1) with only its notes and its
//          hand-over socket (kRoleHandOverFd): it reads nothing else until the
//          accept loop hands it a connection (SendHandOver), then runs as above.
//   ssh    an SSH caller's log-on with the host key (its slot on kRoleSlotFd),
//          then the relay of the channel to a logon role started for the call.
//   web    the web listener: listening socket on kRoleConnectionFd, control
//          socket to the accept loop on kRoleNotesFd.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "node/host/child_process.h"

namespace node::host {

// argv[1] of vorli-node that no public command takes.
constexpr const char* kRoleArgument = "--internal-role";
constexpr const char* kLogonRole = "logon";
constexpr const char* kSshRole = "ssh";
constexpr const char* kWebRole = "web";
// The log-on role is a program of its own beside this one, linked statically: it
// starts for every caller, and this program's shared libraries (SSH, the web, the
// journal, and what they need) would cost each start the dynamic loader's work.
constexpr const char* kLogonProgramName = "vorli-logon";

constexpr int kRoleConnectionFd = 3;
constexpr int kRoleNotesFd = 4;
// A log-on's or the SSH log-on's: the accounts' penalties after failed passwords
// as the accept loop had them when it started the role (a sealed memory file of
// FailurePenalties::AccountsAsBytes); its own failures it adds itself.
constexpr int kRolePenaltiesFd = 5;
// A log-on's or the SSH log-on's own end of its slot's socket pair (setting
// slot=1): the name given, a password check's place asked, given and freed.
constexpr int kRoleSlotFd = 6;

// A log-on started ahead: its end of the socket pair over which the accept loop
// hands it its connection (TakeHandOver).
constexpr int kRoleHandOverFd = 7;

using RoleSettings = std::map<std::string, std::string>;

// The value of `key`; empty when it was not given.
std::string SettingOf(const RoleSettings& settings, const std::string& key);

// How `role` is started: this program, its settings as arguments, this process's
// environment, stdio kept but standard input on /dev/null, and the descriptors
// given (each to its number in the child).
ChildStart RoleStart(const char* role, const RoleSettings& settings, std::vector<std::pair<int, int>> descriptors);

// A note of a log-on's process to the accept loop over its notes descriptor, in
// one write: the call counted by the accept loop as `logon` began on `node` (its
// log-on is over), or (node kPasswordFailedNote) a password for `account` (a
// PasswordKey, cut to fit) failed, which the accept loop adds to its penalties,
// or (node kRefusedNote) the connection was refused before any log-on for the
// reason in `account` (an SSH key exchange that failed, cut to fit), which the
// accept loop logs summed up with its own refusals.
constexpr int kPasswordFailedNote = -1;
constexpr int kRefusedNote = -2;
struct CallNote {
  pid_t logon = 0;
  int node = 0;
  char account[256] = {};  // or the refusal's reason; the note stays one atomic write
};

// The hand-over of a connection to a log-on started ahead, over a SOCK_SEQPACKET
// pair. The log-on, once started, says it waits (kReady, no descriptor); the
// accept loop then sends one kHandOver message: the connection, the penalties'
// memory file and the log-on's slot end (in that order, SCM_RIGHTS), and the
// settings that depend on the connection as "KEY=VALUE" strings, each ended by a
// NUL. Once the descriptors are in place, the log-on says it took them (kTaken)
// and closes the socket; until then the accept loop keeps a copy of the connection.
enum class HandOverType : uint32_t { kReady = 1, kHandOver = 2, kTaken = 3 };
struct HandOverHeader {
  HandOverType type;
  uint32_t settingsBytes;  // the strings that follow the header
};
// The log-on's side: says it is ready. False when the accept loop is gone.
bool SayReady(int socket);
// The accept loop's side: the log-on's next message, nothing yet, or kGone (it
// closed its end, or sent what it should not).
enum class HandOverRead { kNothing, kReady, kTaken, kGone };
HandOverRead ReadHandOverNote(int socket);
// The accept loop's side; false (errno set) when it could not be sent.
bool SendHandOver(int socket, const RoleSettings& settings, int connection, int penalties, int slot);
// The log-on's side: waits for the hand-over, puts the descriptors onto
// kRoleConnectionFd, kRolePenaltiesFd and kRoleSlotFd and the settings into
// `settings`, says it took them and closes `socket`. False when the accept loop
// closed it first (serve's stop) or the message is not a whole hand-over.
bool TakeHandOver(int socket, RoleSettings& settings);

// A role that a program runs, by its name.
struct RoleEntry {
  const char* name;
  int (*run)(const RoleSettings&);
};

// True when this start is one of the roles; RunRole runs it, if it is among
// `roles` (the ones this program holds), and answers its exit code.
bool IsRole(int argc, char** argv);
int RunRole(int argc, char** argv, std::span<const RoleEntry> roles);

// The roles' entry points, in their own files.
int RunLogonRole(const RoleSettings& settings);
int RunSshRole(const RoleSettings& settings);
int RunWebRole(const RoleSettings& settings);

}  // namespace node::host
