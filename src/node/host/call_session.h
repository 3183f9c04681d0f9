// One caller from the log-on to the goodbye: runs in a process of its own (the
// logon role), started by the server for each connection it admits. The node is
// taken only after the log-on has succeeded.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "node/host/bbs_records.h"
#include "node/host/levels.h"
#include "node/host/logon_limits.h"
#include "node/host/roles.h"
#include "node/host/telnet_line.h"

namespace node::host {

struct CallSetup {
  int nodes = 1;  // the nodes 1..nodes this server serves
  std::filesystem::path doorProgram;
  std::filesystem::path doorDirectory;
  std::string idleMinutes;             // for the door (VORLI_IDLE_MINUTES)
  std::string writeSeconds;            // for the door (VORLI_WRITE_SECONDS)
  std::chrono::seconds logonTime{60};  // the whole log-on, from the connection
  // The name must be given within this (from the connection); zero: within the log-on time.
  std::chrono::milliseconds nameTime{0};
  int slotFd = -1;                           // the log-on's slot (logon_slot.h); -1: none, checks go on at once
  std::string address;                       // the caller's, for the log
  std::string over;                          // how the caller came, for the log: "", " over SSH", " over the web"
  int interruptFd = -1;                      // readable once the server asks the log-on to stop
  std::function<void(int node)> callBegins;  // told when the door is about to start
  // The penalties after failed passwords as the accept loop had them when this
  // log-on began (its own failures are added); null: none. The accept loop is
  // told of each failure by `passwordFailed` (the account's PasswordKey).
  FailurePenalties* penalties = nullptr;
  std::function<void(const std::string& account)> passwordFailed;
  // Over SSH: a raw stream, the caller known from the SSH log-on, the terminal type
  // of its pty request, and the log-on's start (the SSH log-on counts in its time).
  TelnetLineReader::Protocol protocol = TelnetLineReader::Protocol::kTelnet;
  std::optional<UserEntry> caller;
  std::string terminalType;
  // A terminal of the host's own (the web page's): its character set is known,
  // nothing is probed or asked.
  std::optional<Charset> charset;
  std::chrono::steady_clock::time_point logonStarted = std::chrono::steady_clock::now();
  // The levels file's table; none: the host keeps no time (and nobody signs up).
  std::optional<LevelsTable> levels;
};

// The settings of a logon role that runs `setup` (all but the descriptors and the
// callback), and back; the caller (a known one, after an SSH log-on) goes as its
// user number and is read again from the user file.
RoleSettings SettingsOf(const CallSetup& setup);
CallSetup CallSetupOf(const RoleSettings& settings);
// In a role that checks passwords: `penalties` from the accept loop's account
// penalties (on kRolePenaltiesFd, closed here) as setup.penalties, and each
// failure told to the accept loop as a CallNote on kRoleNotesFd.
void TellFailuresToAcceptLoop(CallSetup& setup, FailurePenalties& penalties);

// Asks the caller's name and password (unless `caller` is known), finds the
// caller's character set, asks the graphics, all within the log-on time; takes a
// free node, writes the call into its CONFIG.SL2, runs the door with the
// connection, tells the time left and hangs up. Logs to standard error (never a
// password). Answers the process's exit code (0 unless the host failed).
int RunCall(const CallSetup& setup, int callerFd);

constexpr int kLogonTries = 3;

// The password check every log-on makes, with the same work whether or not the
// name is known: the caller `name` means, whether it has a password, and whether
// `password` matches it.
struct PasswordCheck {
  std::optional<UserEntry> caller;
  bool hasPassword = false;
  bool matches = false;
  // kLine: checked. kTimeUp or kInterrupted: no place in the password checks'
  // pool came before the log-on's end or the server's stop; nothing checked.
  LineEnd waitEnded = LineEnd::kLine;
};
// The password file is read for the one caller, only now; a name without a hash
// costs a check against nothing (DummyPasswordCheck). An account under a penalty
// (setup.penalties) is checked only after its wait; the server's stop cuts it short.
// The check waits for a place in the accept loop's pool (setup.slotFd) first.
PasswordCheck CheckPassword(const CallSetup& setup, const std::filesystem::path& userFile, std::string_view name,
                            std::string_view password);
// The pause after a failed try, so that a guesser gets few tries a minute; the
// server's stop cuts it short.
void PauseAfterFailure(const CallSetup& setup);
// A password check that failed: its one log line (FailedPasswordLine; `how` is
// said after the name, " over SSH" say), the penalty of the address and the
// account, and the accept loop told.
void PasswordFailed(const CallSetup& setup, const PasswordCheck& check, std::string_view name, const char* how = "");
std::string CallerLabel(const UserEntry& caller);

// The lines the server itself answers a connection with before closing it.
constexpr const char* kBusyLine = "\r\nAll nodes are busy. Please call again later.\r\n";
constexpr const char* kTooManyLine = "\r\nToo many callers are logging on. Please call again later.\r\n";
constexpr const char* kTooManyFromAddressLine =
    "\r\nToo many connections from your address. Please call again later.\r\n";
constexpr const char* kPenaltyLine = "\r\nToo many failed log-ons from your address. Please call again later.\r\n";

// Sends nothing more, lets the caller's last bytes drain for at most `drain` (so
// that closing does not reset the connection before what was sent has
// arrived), then closes.
void HangUp(int fd, std::chrono::milliseconds drain);

}  // namespace node::host
