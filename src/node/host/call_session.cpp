// The log-on of a caller: name and password (three tries; over SSH the SSH
// log-on did that), the caller's character set, the ANSI and RIPscrip
// questions, all within the log-on time; then a node, the door on it, and the
// time left once it has ended.
#include "node/host/call_session.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <string>

#include "node/host/bbs_records.h"
#include "node/host/call_clock.h"
#include "node/host/days.h"
#include "node/host/door_process.h"
#include "node/host/host_log.h"
#include "node/host/logon_slot.h"
#include "node/host/node_lock.h"
#include "node/host/password_file.h"
#include "node/host/sign_up.h"
#include "node/host/signal_pipe.h"
#include "node/host/telnet_line.h"
#include "node/host/user_records.h"
#include "node/idle_setting.h"

namespace node::host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kNameLength = 30;  // as long as a name in the user record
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
constexpr const char* kNeedsAnsi = "Sorry, this door needs an ANSI (or RIPscrip) terminal. Goodbye.\r\n";
// The question when neither the terminal type nor the probe told the caller's
// character set: a frame in CP437 bytes, the same frame in UTF-8.
constexpr const char* kCharsetQuestion =
    "\r\nWhich line shows a box?\r\n"
    "  1  \xDA\xC4\xC4\xBF\r\n"
    "  2  \xE2\x94\x8C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x90\r\n"
    "Press 1 or 2: ";
// How long a terminal has to answer the probe; a BBS terminal answers at once.
constexpr std::chrono::milliseconds kProbeWait{1500};
constexpr const char* kStopping = "\r\nThe BBS is shutting down. Please call again later.\r\n";
constexpr const char* kTrouble = "\r\nSorry, the BBS cannot take your call now.\r\n";

std::string NodeLabel(int node) { return "node " + std::to_string(node); }

// The log-on: its deadline, and how its last read ended.
struct Logon {
  const CallSetup& setup;
  TelnetLineReader& input;
  Clock::time_point deadline;
  mutable bool named = false;  // the name was given (or the caller is known): its deadline is over
};

// What the caller answered at log-on.
struct Answers {
  Charset charset = Charset::kCp437;
  bool ansi = false;
  bool rip = false;
};

// When the name must be given: the name's deadline, or the log-on's when it has none.
Clock::time_point NameDeadline(const Logon& logon) {
  if (logon.setup.nameTime.count() <= 0) return logon.deadline;
  return std::min(logon.deadline, logon.setup.logonStarted + logon.setup.nameTime);
}

// Tells the caller why a read of the log-on (`end`) ended without a line.
void EndedWithoutLine(const Logon& logon, LineEnd end) {
  switch (end) {
    case LineEnd::kTimeUp:
      if (!logon.named && NameDeadline(logon) < logon.deadline) {  // the name's deadline, before the log-on's
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(logon.setup.nameTime).count();
        logon.input.Send("\r\nNo name was given within " + std::to_string(seconds) + " seconds. Goodbye.\r\n");
        Log(logon.setup.address, NoNameLine(logon.setup.nameTime));
        break;
      }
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

// Name and password; the caller once both match. A name unknown and a password
// wrong get the same answer after the same work: the typed password is checked
// against a dummy hash when the name has none. With sign-up on, an unknown name
// is offered sign-up after that same work (sign_up.h); the caller who signs up
// is the answer.
std::optional<UserEntry> AskNameAndPassword(const Logon& logon, const std::filesystem::path& userFile) {
  for (int tries = 0; tries < kLogonTries;) {
    logon.input.Send(kNamePrompt);
    const std::optional<std::string> name =
        logon.input.ReadLine(kNameLength, logon.named ? logon.deadline : NameDeadline(logon));
    if (!name) return std::nullopt;
    if (PasswordKey(*name).empty()) continue;  // an empty line: the name is asked again
    if (!logon.named && logon.setup.slotFd >= 0) SendSlotNote(logon.setup.slotFd, SlotNote::kNameGiven);
    logon.named = true;
    logon.input.Send(kPasswordPrompt);
    Secret password;
    if (!logon.input.ReadSecret(password, logon.deadline)) return std::nullopt;
    const PasswordCheck check = CheckPassword(logon.setup, userFile, *name, password.View());
    if (check.waitEnded != LineEnd::kLine) {
      EndedWithoutLine(logon, check.waitEnded);
      return std::nullopt;
    }
    const std::optional<UserEntry>& caller = check.caller;
    if (check.matches) return caller;
    if (caller && !check.hasPassword) {
      logon.input.Send(kNoPassword);
      Log(logon.setup.address, CallerLabel(*caller) + " has no password; hung up");
      return std::nullopt;
    }
    ++tries;
    if (!caller && SignUpOn(logon.setup.levels)) {
      // The name is no user's: said only after the work a wrong password costs.
      PauseAfterFailure(logon.setup);
      const SignUpOutcome signUp =
          OfferSignUp(logon.input, logon.deadline, *logon.setup.levels, logon.setup.address, *name, password);
      if (signUp.end == SignUpEnd::kSignedUp) return signUp.user;
      PasswordFailed(logon.setup, check, *name);  // no user, and none made: a failed log-on as before
      if (signUp.end == SignUpEnd::kEnded) return std::nullopt;
      continue;
    }
    password.Wipe();
    PasswordFailed(logon.setup, check, *name);
    PauseAfterFailure(logon.setup);
    logon.input.Send(kWrong);
  }
  logon.input.Send(kTooManyTries);
  Log(logon.setup.address, "three failed log-ons; hung up");
  return std::nullopt;
}

// Y or N, one key; nothing when the read ended otherwise.
std::optional<bool> AskYesNo(const Logon& logon, const char* prompt) {
  logon.input.Send(prompt);
  const std::optional<char> answer = logon.input.ReadKey("YyNn", logon.deadline);
  if (!answer) return std::nullopt;
  return *answer == 'Y' || *answer == 'y';
}

// The caller's character set: the probe's answer where it came, else the terminal
// type's rule, else the caller's own answer. Nothing when the log-on ended.
std::optional<Charset> FindCharset(const Logon& logon) {
  if (logon.setup.charset) return logon.setup.charset;
  TelnetLineReader& input = logon.input;
  input.SendBytes(kProbe);
  const std::string reply = input.ReadReply(std::min(logon.deadline, Clock::now() + kProbeWait));
  const bool logonOver = input.LastEnd() == LineEnd::kTimeUp && Clock::now() >= logon.deadline;
  if (logonOver || input.LastEnd() == LineEnd::kGone || input.LastEnd() == LineEnd::kInterrupted) return std::nullopt;
  input.SendBytes(kProbeErase);
  const std::string type = input.TerminalType().value_or("");
  const std::string told = type.empty() ? "no terminal type" : "terminal type " + type;
  const std::optional<pc::Position> report = FindCursorReport(reply);
  if (const std::optional<Charset> probed = report ? CharsetOfProbe(*report) : std::nullopt) {
    Log(logon.setup.address, told + ", the probe says " + CharsetName(*probed));
    return probed;
  }
  if (const std::optional<Charset> typed = CharsetOfTerminalType(type)) {
    Log(logon.setup.address, told + " says " + CharsetName(*typed) + ", no answer to the probe");
    return typed;
  }
  input.SendBytes(kCharsetQuestion);
  const std::optional<char> answer = input.ReadKey("12", logon.deadline);
  if (!answer) return std::nullopt;
  const Charset chosen = *answer == '2' ? Charset::kUtf8 : Charset::kCp437;
  Log(logon.setup.address, told + ", no answer to the probe; the caller chose " + CharsetName(chosen));
  return chosen;
}

// The character set and the two questions; nothing when the log-on ended.
std::optional<Answers> AskTerminal(const Logon& logon) {
  Answers answers;
  const std::optional<Charset> charset = FindCharset(logon);
  if (!charset) return std::nullopt;
  answers.charset = *charset;
  logon.input.SetCharset(*charset);
  const std::optional<bool> ansi = AskYesNo(logon, kAnsiPrompt);
  if (!ansi) return std::nullopt;
  const std::optional<bool> rip = AskYesNo(logon, kRipPrompt);
  if (!rip) return std::nullopt;
  answers.ansi = *ansi;
  answers.rip = *rip;
  return answers;
}

// The time a caller has from the log-on on, when the host keeps time.
struct KeptTime {
  LogOnTime logOn;
  CallClock clock;
};

constexpr const char* kTimeUp = "\r\nYour time is up.\r\n";

// At log-on, under the day file's lock: the caller's minutes for today.
KeptTime TakeTime(const LevelsTable& levels, const std::filesystem::path& userFile, const UserEntry& caller) {
  const LogOnTime logOn = TakeLogOnTime(levels, userFile, DaysFile(), caller.number, LocalToday());
  return {logOn, CallClock(Clock::now(), logOn.timeLeft, logOn.callMinutes)};
}

// The door on the node; with the time kept, its writes to the caller's time left
// followed and the call ended when that time is up.
DoorEnd RunDoorForCaller(const CallSetup& setup, int fd, const NodeChoice& node, const UserEntry& caller,
                         Charset charset, CallClock* clock) {
  DoorStart start;
  start.remote =
      (setup.protocol == TelnetLineReader::Protocol::kRaw ? "raw:" : "telnet:") + std::to_string(kDoorCallerFd);
  start.charset = CharsetName(charset);
  start.bbsDirectory = NodeDosDirectory(node.node);
  start.directory = setup.doorDirectory;
  start.callerFd = fd;
  start.nodeLockFd = node.lockFd;
  start.idleMinutes = setup.idleMinutes;
  start.writeSeconds = setup.writeSeconds;
  const DoorWatch watch = clock != nullptr
                              ? FollowTimeLeft(*clock, UserFileOf(node.node), caller.number, NodeLabel(node.node))
                              : DoorWatch{};
  const DoorEnd end = WatchDoor(StartDoor(setup.doorProgram, start), watch);
  Log(NodeLabel(node.node),
      CallerLabel(caller) + ": door exit code " + std::to_string(end.code) + (end.timeUp ? " (time up: hung up)" : ""));
  if (DiedBySignal(end.code)) {
    // Before the caller's time left is read: a transaction the door left is finished.
    const int recovery = FinishAfterDoor(setup.doorProgram, start);
    Log(NodeLabel(node.node), "door started again to finish its files: exit code " + std::to_string(recovery));
  }
  return end;
}

int Session(const CallSetup& setup, int fd) {
  const std::filesystem::path userFile = UserFileOf(1);
  TelnetLineReader input(fd, setup.interruptFd, setup.protocol);
  if (!setup.terminalType.empty()) input.SetTerminalType(setup.terminalType);
  const Logon logon{setup, input, setup.logonStarted + setup.logonTime};
  input.SendOpening();
  input.Send(kWelcome);
  std::optional<UserEntry> caller = setup.caller;
  logon.named = caller.has_value();
  if (!caller) caller = AskNameAndPassword(logon, userFile);
  std::optional<KeptTime> time;
  if (caller && setup.levels) {
    time = TakeTime(*setup.levels, userFile, *caller);
    if (time->logOn.refused) {
      input.Send(std::string("\r\n") + kNoMinutesLeft + "\r\n");
      Log(setup.address, CallerLabel(*caller) + " refused: no minutes left today");
      return 0;
    }
  }
  std::optional<Answers> answers;
  if (caller) answers = AskTerminal(logon);
  if (!answers) {
    EndedWithoutLine(logon, input.LastEnd());
    return 0;
  }
  if (!answers->ansi && !answers->rip) {
    input.Send(kNeedsAnsi);
    Log(setup.address, CallerLabel(*caller) + " has neither ANSI nor RIPscrip; hung up");
    return 0;
  }
  // The log-on is over: the server's stop no longer concerns this call.
  signal(SIGTERM, SIG_IGN);
  input.TakeEnterAfterKey();
  int16_t callTime = caller->timeLeft;
  if (time) {
    const CallClock::DoorTimes door = time->clock.DoorStarts(Clock::now());
    if (door.callTime <= 0) {
      input.Send(kTimeUp);
      Log(setup.address, CallerLabel(*caller) + ": time up in the log-on; hung up");
      RecordCall(userFile, DaysFile(), caller->number, time->logOn.day,
                 time->clock.Settle(Clock::now(), door.timeLeft));
      return 0;
    }
    if (door.timeLeft != time->logOn.timeLeft)
      ChangeUser(userFile, caller->number, [&](UserEntry& u) { u.timeLeft = door.timeLeft; });
    callTime = door.callTime;
  }
  const NodeChoice node = TakeNodeFor(setup.nodes, Call{caller->number, callTime, answers->ansi, answers->rip});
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
  Log(NodeLabel(node.node), CallerLabel(*caller) + " from " + setup.address + " logged on" + setup.over);
  if (setup.callBegins) setup.callBegins(node.node);
  const DoorEnd end = RunDoorForCaller(setup, fd, node, *caller, answers->charset, time ? &time->clock : nullptr);
  UserEntry after = ReadCaller(userFile, caller->number);
  if (time) {
    const CallClock::Account account = time->clock.Settle(end.at, after.timeLeft);
    RecordCall(userFile, DaysFile(), caller->number, time->logOn.day, account);
    Log(NodeLabel(node.node), CallerLabel(*caller) + ": " + std::to_string(account.minutesUsed) + " minutes used, " +
                                  std::to_string(account.timeLeft) + " left");
    after.timeLeft = account.timeLeft;
    if (end.timeUp) input.Send(kTimeUp);
  }
  input.Send("\r\nYou have " + std::to_string(after.timeLeft) + " minutes left. Goodbye.\r\n");
  return 0;
}

// A caller who takes none of the log-on's output (or the goodbye) for the write
// timeout is taken for gone: no write of this process waits longer on it. The
// door, on the same socket, writes without waiting and keeps its own timeout.
void LimitWriteWait(int fd, const std::string& writeSeconds) {
  const std::optional<std::chrono::milliseconds> timeout = ParseWriteSeconds(writeSeconds);
  if (!timeout || timeout->count() == 0) return;
  const timeval wait{static_cast<time_t>(timeout->count() / 1000),
                     static_cast<suseconds_t>(timeout->count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

}  // namespace

std::string CallerLabel(const UserEntry& c) { return c.name + " (user " + std::to_string(c.number) + ")"; }

PasswordCheck CheckPassword(const CallSetup& setup, const std::filesystem::path& userFile, std::string_view name,
                            std::string_view password) {
  // An account under a penalty is checked only after its wait (the server's stop cuts it short).
  if (setup.penalties != nullptr) {
    const std::chrono::milliseconds wait = setup.penalties->AccountWait(PasswordKey(name));
    pollfd p{setup.interruptFd, POLLIN, 0};
    if (wait.count() > 0) poll(&p, setup.interruptFd >= 0 ? 1 : 0, static_cast<int>(wait.count()));
  }
  PasswordCheck check;
  check.waitEnded = AwaitCheckPlace(setup.slotFd, setup.logonStarted + setup.logonTime, setup.interruptFd);
  if (check.waitEnded != LineEnd::kLine) return check;
  check.caller = FindCaller(userFile, std::string(name));
  std::optional<std::string> hash = check.caller ? FindPasswordHash(PasswordFile(), check.caller->name) : std::nullopt;
  check.hasPassword = hash.has_value();
  if (hash) {
    check.matches = VerifyPassword(*hash, password);
    WipeText(*hash);
  } else {
    DummyPasswordCheck(password);
  }
  if (setup.slotFd >= 0) SendSlotNote(setup.slotFd, SlotNote::kCheckOver);
  return check;
}

void PasswordFailed(const CallSetup& setup, const PasswordCheck& check, std::string_view name, const char* how) {
  std::string who = check.caller ? CallerLabel(*check.caller) : "(unknown name)";
  if (check.caller && !check.hasPassword) who += " (no password set)";
  Log(setup.address, FailedPasswordLine(who + how, setup.address));
  const std::string key = PasswordKey(name);
  if (setup.penalties != nullptr) setup.penalties->Failed(setup.address, key);
  if (setup.passwordFailed) setup.passwordFailed(key);
}

void PauseAfterFailure(const CallSetup& setup) {
  pollfd p{setup.interruptFd, POLLIN, 0};
  poll(&p, setup.interruptFd >= 0 ? 1 : 0, static_cast<int>(kFailurePause.count()));
}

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
  LimitWriteWait(callerFd, setup.writeSeconds);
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

RoleSettings SettingsOf(const CallSetup& setup) {
  RoleSettings s;
  s["nodes"] = std::to_string(setup.nodes);
  s["idle"] = setup.idleMinutes;
  s["write"] = setup.writeSeconds;
  s["over"] = setup.over;
  s["logon-seconds"] = std::to_string(setup.logonTime.count());
  s["name-ms"] = std::to_string(setup.nameTime.count());
  s["started"] = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(setup.logonStarted.time_since_epoch()).count());
  s["address"] = setup.address;
  s["protocol"] = setup.protocol == TelnetLineReader::Protocol::kRaw ? "raw" : "telnet";
  if (setup.charset) s["charset"] = CharsetName(*setup.charset);
  if (setup.caller) s["caller"] = std::to_string(setup.caller->number);
  if (!setup.terminalType.empty()) s["terminal"] = setup.terminalType;
  if (setup.levels) s["levels"] = FormatLevels(*setup.levels);
  return s;
}

CallSetup CallSetupOf(const RoleSettings& s) {
  CallSetup setup;
  setup.nodes = std::stoi("0" + SettingOf(s, "nodes"));
  setup.idleMinutes = SettingOf(s, "idle");
  setup.writeSeconds = SettingOf(s, "write");
  setup.over = SettingOf(s, "over");
  setup.logonTime = std::chrono::seconds(std::stoll("0" + SettingOf(s, "logon-seconds")));
  setup.nameTime = std::chrono::milliseconds(std::stoll("0" + SettingOf(s, "name-ms")));
  if (SettingOf(s, "slot") == "1") setup.slotFd = kRoleSlotFd;
  // The monotonic clock is the machine's: the accept loop's reading holds here too.
  setup.logonStarted = Clock::time_point(std::chrono::nanoseconds(std::stoll("0" + SettingOf(s, "started"))));
  setup.address = SettingOf(s, "address");
  setup.protocol =
      SettingOf(s, "protocol") == "raw" ? TelnetLineReader::Protocol::kRaw : TelnetLineReader::Protocol::kTelnet;
  if (SettingOf(s, "charset") == CharsetName(Charset::kUtf8)) setup.charset = Charset::kUtf8;
  if (SettingOf(s, "charset") == CharsetName(Charset::kCp437)) setup.charset = Charset::kCp437;
  if (const std::string number = SettingOf(s, "caller"); !number.empty())
    setup.caller = ReadCaller(UserFileOf(1), static_cast<uint32_t>(std::stoul(number)));
  setup.terminalType = SettingOf(s, "terminal");
  if (s.contains("levels")) {
    ParsedLevels levels = ParseLevels(SettingOf(s, "levels"));
    if (!levels.table) throw HostError("the levels handed to the log-on: line " + std::to_string(levels.problem.line));
    setup.levels = std::move(levels.table);
  }
  setup.doorProgram = DoorProgram();
  setup.doorDirectory = HostPathOf(kDoorDos);
  return setup;
}

void TellFailuresToAcceptLoop(CallSetup& setup, FailurePenalties& penalties) {
  std::string bytes;
  char chunk[4096];
  for (ssize_t n; (n = pread(kRolePenaltiesFd, chunk, sizeof chunk, static_cast<off_t>(bytes.size()))) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  close(kRolePenaltiesFd);
  penalties.AccountsFrom(bytes);
  setup.penalties = &penalties;
  setup.passwordFailed = [](const std::string& account) {
    CallNote note{getpid(), kPasswordFailedNote};
    account.copy(note.account, sizeof note.account - 1);
    [[maybe_unused]] const ssize_t n = write(kRoleNotesFd, &note, sizeof note);
  };
}

// The logon role: SIGTERM is the server's request to end the log-on (a byte on
// the interrupt pipe), SIGHUP is left to the door; the note that the call began
// goes to the accept loop with the log-on's number there.
int RunLogonRole(const RoleSettings& settings) {
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  CallSetup setup = CallSetupOf(settings);
  setup.interruptFd = CatchIntoPipe({SIGTERM});
  const pid_t logon = static_cast<pid_t>(std::stol("0" + SettingOf(settings, "logon")));
  setup.callBegins = [logon](int node) {
    const CallNote note{logon != 0 ? logon : getpid(), node};
    [[maybe_unused]] const ssize_t n = write(kRoleNotesFd, &note, sizeof note);
  };
  FailurePenalties penalties;
  if (!setup.caller) TellFailuresToAcceptLoop(setup, penalties);  // a caller known from SSH gives no password here
  const int code = RunCall(setup, kRoleConnectionFd);
  std::fflush(stderr);
  return code;
}

}  // namespace node::host
