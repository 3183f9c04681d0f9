// The log-on of a telnet caller: name and password (three tries), ANSI and
// RIPscrip questions, all within the log-on time; then a node, the door on it,
// and the time left once it has ended.
#include "node/host/call_session.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <string>

#include "node/host/bbs_records.h"
#include "node/host/door_process.h"
#include "node/host/node_lock.h"
#include "node/host/password_file.h"
#include "node/host/telnet_line.h"

namespace node::host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTries = 3;
constexpr size_t kNameLength = 30;  // as long as a name in the user record
constexpr size_t kAnswerLength = 3;
// After a failed try, before the answer: a guesser gets few tries a minute.
constexpr std::chrono::milliseconds kFailurePause{1000};
// How long the goodbye may take to drain before the line is closed.
constexpr std::chrono::milliseconds kHangUpDrain{2000};
constexpr int kHostFailed = 1;

constexpr const char* kWelcome = "\r\nVORLI node host\r\n\r\n";
constexpr const char* kNamePrompt = "Name: ";
constexpr const char* kPasswordPrompt = "Password: ";
constexpr const char* kWrong = "Wrong name or password.\r\n";
constexpr const char* kNoPassword =
    "This name has no password for calls from the network; ask the system operator.\r\n";
constexpr const char* kTooManyTries = "Goodbye.\r\n";
constexpr const char* kAnsiPrompt = "ANSI graphics (Y/N)? ";
constexpr const char* kRipPrompt = "RIPscrip graphics (Y/N)? ";
constexpr const char* kStopping = "\r\nThe BBS is shutting down. Please call again later.\r\n";
constexpr const char* kTrouble = "\r\nSorry, the BBS cannot take your call now.\r\n";

std::string Now() {
  char text[32];
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

void Log(const std::string& who, const std::string& what) {
  std::fprintf(stderr, "%s %s: %s\n", Now().c_str(), who.c_str(), what.c_str());
}

std::string NodeLabel(int node) { return "node " + std::to_string(node); }
std::string CallerLabel(const UserEntry& c) { return c.name + " (user " + std::to_string(c.number) + ")"; }

// The log-on: its deadline, and how its last read ended.
struct Logon {
  const CallSetup& setup;
  TelnetLineReader& input;
  Clock::time_point deadline;
};

// Waits out the pause after a failed try; the server's stop cuts it short.
void PauseAfterFailure(const Logon& logon) {
  pollfd p{logon.setup.interruptFd, POLLIN, 0};
  poll(&p, logon.setup.interruptFd >= 0 ? 1 : 0, static_cast<int>(kFailurePause.count()));
}

// Name and password; the caller once both match. A name unknown and a password
// wrong get the same answer after the same work: the typed password is checked
// against a dummy hash when the name has none.
std::optional<UserEntry> AskNameAndPassword(const Logon& logon, const std::filesystem::path& userFile) {
  for (int tries = 0; tries < kTries;) {
    logon.input.Send(kNamePrompt);
    const std::optional<std::string> name = logon.input.ReadLine(kNameLength, logon.deadline);
    if (!name) return std::nullopt;
    if (PasswordKey(*name).empty()) continue;  // an empty line: the name is asked again
    logon.input.Send(kPasswordPrompt);
    Secret password;
    if (!logon.input.ReadSecret(password, logon.deadline)) return std::nullopt;
    const std::optional<UserEntry> caller = FindCaller(userFile, *name);
    const PasswordTable table = LoadPasswords(PasswordFile());
    const PasswordEntry* entry = caller ? table.Find(caller->name) : nullptr;
    const bool matches = VerifyPassword(entry ? entry->hash : logon.setup.dummyHash, password.View());
    password.Wipe();
    if (matches && entry) return caller;
    if (caller && !entry) {
      logon.input.Send(kNoPassword);
      Log(logon.setup.address, CallerLabel(*caller) + " has no password; hung up");
      return std::nullopt;
    }
    ++tries;
    Log(logon.setup.address,
        caller ? "wrong password for " + CallerLabel(*caller) : std::string("log-on with an unknown name"));
    PauseAfterFailure(logon);
    logon.input.Send(kWrong);
  }
  logon.input.Send(kTooManyTries);
  Log(logon.setup.address, "three failed log-ons; hung up");
  return std::nullopt;
}

// Yes for an answer that begins with Y; nothing when the read ended otherwise.
std::optional<bool> AskYesNo(const Logon& logon, const char* prompt) {
  logon.input.Send(prompt);
  const std::optional<std::string> answer = logon.input.ReadLine(kAnswerLength, logon.deadline);
  if (!answer) return std::nullopt;
  return !answer->empty() && (answer->front() == 'Y' || answer->front() == 'y');
}

// Tells the caller why a read of the log-on ended without a line.
void EndedWithoutLine(const Logon& logon) {
  switch (logon.input.LastEnd()) {
    case LineEnd::kTimeUp:
      logon.input.Send("\r\nThe log-on took longer than " + std::to_string(logon.setup.logonTime.count()) +
                       " seconds. Goodbye.\r\n");
      Log(logon.setup.address, "log-on time up; hung up");
      break;
    case LineEnd::kInterrupted:
      logon.input.Send(kStopping);
      Log(logon.setup.address, "in log-on when the server stopped; hung up");
      break;
    case LineEnd::kGone: Log(logon.setup.address, "hung up in the log-on"); break;
    case LineEnd::kLine: break;
  }
}

int RunDoorForCaller(const CallSetup& setup, int fd, const NodeChoice& node, const UserEntry& caller) {
  DoorStart start;
  start.remote = (setup.framing == Framing::kRaw ? "raw:" : "telnet:") + std::to_string(kDoorCallerFd);
  start.bbsDirectory = NodeDosDirectory(node.node);
  start.directory = setup.doorDirectory;
  start.callerFd = fd;
  start.nodeLockFd = node.lockFd;
  start.idleMinutes = setup.idleMinutes;
  const int code = WaitForDoor(StartDoor(setup.doorProgram, start));
  Log(NodeLabel(node.node), CallerLabel(caller) + ": door exit code " + std::to_string(code));
  if (DiedBySignal(code)) {
    // Before the caller's time left is read: a transaction the door left is finished.
    const int recovery = FinishAfterDoor(setup.doorProgram, start);
    Log(NodeLabel(node.node), "door started again to finish its files: exit code " + std::to_string(recovery));
  }
  return code;
}

int Session(const CallSetup& setup, int fd) {
  const std::filesystem::path userFile = UserFileOf(1);
  TelnetLineReader input(fd, setup.interruptFd, setup.framing);
  const Logon logon{setup, input, Clock::now() + setup.logonTime};
  input.SendOpening();
  input.Send(kWelcome);
  const std::optional<UserEntry> caller = AskNameAndPassword(logon, userFile);
  std::optional<bool> ansi, rip;
  if (caller) ansi = AskYesNo(logon, kAnsiPrompt);
  if (ansi) rip = AskYesNo(logon, kRipPrompt);
  if (!rip) {
    EndedWithoutLine(logon);
    return 0;
  }
  // The log-on is over: the server's stop no longer concerns this call.
  signal(SIGTERM, SIG_IGN);
  input.TakeLineEnd();
  const NodeChoice node = TakeNodeFor(setup.nodes, Call{caller->number, caller->timeLeft, *ansi, *rip});
  if (node.alreadyOn != 0) {
    input.Send("\r\nYou are already on node " + std::to_string(node.alreadyOn) + ".\r\n");
    Log(setup.address, CallerLabel(*caller) + " refused: already on " + NodeLabel(node.alreadyOn));
    return 0;
  }
  if (node.node == 0) {
    input.Send(kBusyLine);
    Log(setup.address, CallerLabel(*caller) + " refused: every node busy");
    return 0;
  }
  input.Flush();
  Log(NodeLabel(node.node), CallerLabel(*caller) + " from " + setup.address + " logged on");
  if (setup.callBegins) setup.callBegins(node.node);
  RunDoorForCaller(setup, fd, node, *caller);
  const UserEntry after = ReadCaller(userFile, caller->number);
  input.Send("\r\nYou have " + std::to_string(after.timeLeft) + " minutes left. Goodbye.\r\n");
  return 0;
}

}  // namespace

void HangUp(int fd, std::chrono::milliseconds drain) {
  shutdown(fd, SHUT_WR);
  timeval wait{static_cast<time_t>(drain.count() / 1000), static_cast<suseconds_t>(drain.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const auto until = Clock::now() + drain;
  char sink[256];
  while (Clock::now() < until && recv(fd, sink, sizeof sink, 0) > 0) {}
  close(fd);
}

int RunCall(const CallSetup& setup, int callerFd) {
  int code = 0;
  try {
    code = Session(setup, callerFd);
  } catch (const std::exception& e) {
    SendText(callerFd, kTrouble);
    Log(setup.address, e.what());
    code = kHostFailed;
  }
  HangUp(callerFd, kHangUpDrain);
  return code;
}

}  // namespace node::host
