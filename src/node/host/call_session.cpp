// The log-on of a telnet caller: name (three tries), ANSI and RIPscrip questions;
// then the door on the node, and the time left once it has ended.
#include "node/host/call_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <string>

#include "node/host/bbs_records.h"
#include "node/host/door_process.h"
#include "node/host/telnet_line.h"

namespace node::host {
namespace {

constexpr int kNameTries = 3;
constexpr size_t kNameLength = 30;  // as long as a name in the user record
constexpr size_t kAnswerLength = 3;
constexpr std::chrono::seconds kAnswerPatience{120};
// How long the goodbye may take to drain before the line is closed.
constexpr std::chrono::milliseconds kHangUpDrain{2000};
constexpr int kHostFailed = 1;

constexpr const char* kWelcome = "\r\nVORLI node host\r\n\r\n";
constexpr const char* kNamePrompt = "Name: ";
constexpr const char* kUnknown = "Unknown caller.\r\n";
constexpr const char* kTooManyTries = "Goodbye.\r\n";
constexpr const char* kAnsiPrompt = "ANSI graphics (Y/N)? ";
constexpr const char* kRipPrompt = "RIPscrip graphics (Y/N)? ";
constexpr const char* kBusy = "\r\nAll nodes are busy. Please call again later.\r\n";
constexpr const char* kTrouble = "\r\nSorry, the BBS cannot take your call now.\r\n";

std::string Now() {
  char text[32];
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

void Log(int node, const std::string& what) {
  std::fprintf(stderr, "%s node %d: %s\n", Now().c_str(), node, what.c_str());
}

// Sends nothing more, lets the caller's last bytes drain (so that closing does
// not reset the connection before what was sent has arrived), then closes.
void HangUp(int fd) {
  shutdown(fd, SHUT_WR);
  timeval wait{0, static_cast<suseconds_t>(std::chrono::microseconds(kHangUpDrain).count())};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char sink[256];
  while (recv(fd, sink, sizeof sink, 0) > 0) {}
  close(fd);
}

std::optional<UserEntry> AskName(TelnetLineReader& input, const std::filesystem::path& userFile) {
  for (int tries = 0; tries < kNameTries; ++tries) {
    input.Send(kNamePrompt);
    const std::optional<std::string> name = input.ReadLine(kNameLength, kAnswerPatience);
    if (!name) return std::nullopt;
    if (std::optional<UserEntry> caller = FindCaller(userFile, *name)) return caller;
    input.Send(kUnknown);
  }
  input.Send(kTooManyTries);
  return std::nullopt;
}

// Yes for an answer that begins with Y; nothing when the caller has gone.
std::optional<bool> AskYesNo(TelnetLineReader& input, const char* prompt) {
  input.Send(prompt);
  const std::optional<std::string> answer = input.ReadLine(kAnswerLength, kAnswerPatience);
  if (!answer) return std::nullopt;
  return !answer->empty() && (answer->front() == 'Y' || answer->front() == 'y');
}

std::string CallerLabel(const UserEntry& c) { return c.name + " (user " + std::to_string(c.number) + ")"; }

int RunDoorForCaller(const NodeSetup& setup, int fd, const UserEntry& caller, const Call& call) {
  WriteCall(setup.node, call);
  DoorStart start;
  start.remote = "telnet:" + std::to_string(kDoorCallerFd);
  start.bbsDirectory = NodeDosDirectory(setup.node);
  start.directory = setup.doorDirectory;
  start.callerFd = fd;
  const int code = WaitForDoor(StartDoor(setup.doorProgram, start));
  Log(setup.node, CallerLabel(caller) + ": door exit code " + std::to_string(code));
  if (DiedBySignal(code)) {
    // Before the caller's time left is read: a transaction the door left is finished.
    const int recovery = FinishAfterDoor(setup.doorProgram, start);
    Log(setup.node, "door started again to finish its files: exit code " + std::to_string(recovery));
  }
  return code;
}

int Session(const NodeSetup& setup, int fd) {
  const std::filesystem::path userFile = UserFileOf(setup.node);
  TelnetLineReader input(fd);
  input.SendOpening();
  input.Send(kWelcome);
  const std::optional<UserEntry> caller = AskName(input, userFile);
  if (!caller) {
    Log(setup.node, "no known caller; hung up");
    return 0;
  }
  const std::optional<bool> ansi = AskYesNo(input, kAnsiPrompt);
  const std::optional<bool> rip = ansi ? AskYesNo(input, kRipPrompt) : std::nullopt;
  if (!rip) {
    Log(setup.node, CallerLabel(*caller) + ": hung up before the door");
    return 0;
  }
  input.TakeLineEnd();
  RunDoorForCaller(setup, fd, *caller, Call{caller->number, caller->timeLeft, *ansi, *rip});
  const UserEntry after = ReadCaller(userFile, caller->number);
  input.Send("\r\nYou have " + std::to_string(after.timeLeft) + " minutes left. Goodbye.\r\n");
  return 0;
}

}  // namespace

int RunCall(const NodeSetup& setup, int callerFd) {
  int code = 0;
  try {
    code = Session(setup, callerFd);
  } catch (const std::exception& e) {
    SendText(callerFd, kTrouble);
    Log(setup.node, e.what());
    code = kHostFailed;
  }
  HangUp(callerFd);
  return code;
}

void RefuseBusy(int callerFd) {
  std::fprintf(stderr, "%s all nodes busy: a caller refused\n", Now().c_str());
  SendText(callerFd, kBusy);
  HangUp(callerFd);
}

}  // namespace node::host
