// The log-on of a caller: its dialogue (logon_dialogue.h) driven by one poll
// loop over the connection, the interrupt pipe and the dialogue's deadlines,
// which makes the password checks and sign-ups the dialogue asks for; then a
// node, the door on it, and the time left once it has ended.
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
#include "node/host/logon_dialogue.h"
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

// After a failed try, before the answer: a guesser gets few tries a minute.
constexpr std::chrono::milliseconds kFailurePause{1000};
// How long the goodbye may take to drain before the line is closed.
constexpr std::chrono::milliseconds kHangUpDrain{2000};
constexpr int kHostFailed = 1;

constexpr const char* kTrouble = "\r\nSorry, the BBS cannot take your call now.\r\n";
constexpr size_t kPeekBytes = 256;  // looked at, at most, for one feed

std::string NodeLabel(int node) { return "node " + std::to_string(node); }

LogonDialogue::Settings DialogueSettingsOf(const CallSetup& setup) {
  LogonDialogue::Settings s;
  s.logonStarted = setup.logonStarted;
  s.logonTime = setup.logonTime;
  s.nameTime = setup.nameTime;
  s.protocol = setup.protocol;
  s.caller = setup.caller;
  s.terminalType = setup.terminalType;
  s.charset = setup.charset;
  s.signUpOn = SignUpOn(setup.levels);
  return s;
}

// True when a byte can be read at once.
bool ReadableNow(int fd) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

int MillisecondsTo(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000'000));
}

// The log-on's one poll loop around its dialogue: the caller's connection, the
// interrupt pipe and the dialogue's deadlines. The password checks, the pause
// after a failed one and the sign-up the dialogue asks for are made here; what
// the dialogue has for the caller goes out before every wait and at the end.
class LogonDriver {
 public:
  LogonDriver(const CallSetup& setup, int fd, const std::filesystem::path& userFile)
      : setup_(setup), fd_(fd), userFile_(userFile), dialogue_(DialogueSettingsOf(setup), Clock::now()) {}
  ~LogonDriver() { Flush(); }
  LogonDriver(const LogonDriver&) = delete;
  LogonDriver& operator=(const LogonDriver&) = delete;

  LogonDialogue& Dialogue() { return dialogue_; }
  void Flush() {
    const std::string out = dialogue_.TakeOutput();
    if (!out.empty()) SendText(fd_, out);
  }
  // The dialogue's log lines so far.
  void LogLines() {
    for (const std::string& line : dialogue_.TakeLog()) Log(setup_.address, line);
  }
  // Does what the dialogue waits for; kCaller and kDone are the call's.
  void Serve() {
    LogLines();
    using Need = LogonDialogue::Need;
    switch (dialogue_.Waits()) {
      case Need::kBytes: AwaitBytes(); break;
      case Need::kBytesCome: TakeBytesCome(); break;
      case Need::kNameGiven:
        if (setup_.slotFd >= 0) SendSlotNote(setup_.slotFd, SlotNote::kNameGiven);
        dialogue_.Resume(Clock::now());
        break;
      case Need::kCheck: {
        const PasswordCheck check = CheckPassword(setup_, userFile_, dialogue_.Name(), dialogue_.Password().View());
        dialogue_.Checked(check, Clock::now());
        break;
      }
      case Need::kFailed:
        PasswordFailed(setup_, dialogue_.LastCheck(), dialogue_.Name());
        dialogue_.Resume(Clock::now());
        break;
      case Need::kPause:
        PauseAfterFailure(setup_);
        dialogue_.Resume(Clock::now());
        break;
      case Need::kSignUpRoom:
        dialogue_.SignUpRoom(SignUpsLeft(LoadSignUps(SignUpsFile()), setup_.address, std::time(nullptr)) > 0,
                             Clock::now());
        break;
      case Need::kSignUp: dialogue_.SignedUp(MakeUser(), Clock::now()); break;
      case Need::kCaller:
      case Need::kDone: break;
    }
    LogLines();
  }

 private:
  // Waits for the caller (until the dialogue's deadline, or the interrupt), peeks
  // at what has come, feeds it and takes from the socket only what was fed.
  void AwaitBytes() {
    // The prompt and every echo so far go out in one write, once nothing more
    // has come to echo, before the wait; a caller who never stops typing gets
    // them in pieces of a bounded size.
    if (dialogue_.OutputSize() >= LogonLine::kMostOutput || !ReadableNow(fd_)) Flush();
    const int interruptFd = setup_.interruptFd;
    pollfd p[2] = {{fd_, POLLIN, 0}, {interruptFd, POLLIN, 0}};
    const int n = poll(p, interruptFd >= 0 ? 2 : 1, MillisecondsTo(dialogue_.WakeAt()));
    if (n < 0 && errno == EINTR) return;
    if (n < 0) return dialogue_.Gone(Clock::now());
    if (interruptFd >= 0 && p[1].revents != 0) return dialogue_.Interrupted(Clock::now());
    if (n == 0) return dialogue_.Tick(Clock::now());
    char bytes[kPeekBytes];
    const ssize_t got = recv(fd_, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) return dialogue_.Gone(Clock::now());
    Take(dialogue_.Feed(std::string_view(bytes, static_cast<size_t>(got)), Clock::now()));
  }
  // Only what has come already: an Enter after a key answer.
  void TakeBytesCome() {
    Flush();
    char bytes[2];
    ssize_t got = ReadableNow(fd_) ? recv(fd_, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT) : 0;
    if (got < 0) got = 0;
    Take(dialogue_.Feed(std::string_view(bytes, static_cast<size_t>(got)), Clock::now()));
  }
  // What was fed is taken off the socket, and no more.
  void Take(size_t fed) {
    char bytes[kPeekBytes];
    while (fed > 0) {
      const ssize_t got = recv(fd_, bytes, std::min(fed, sizeof bytes), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      fed -= static_cast<size_t>(got);
    }
  }
  // A sign-up's user, under the sign-ups file's lock.
  LogonDialogue::SignUpAnswer MakeUser() {
    LogonDialogue::SignUpAnswer answer;
    try {
      answer.user = SignUp(*setup_.levels, dialogue_.Name(), dialogue_.Password(), setup_.address, std::time(nullptr),
                           LocalToday());
    } catch (const SignUpCapped&) {
      answer.capped = true;
    } catch (const UserRefused& e) {
      answer.refused = e.what();
    }
    return answer;
  }

  const CallSetup& setup_;
  int fd_;
  const std::filesystem::path& userFile_;
  LogonDialogue dialogue_;
};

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

// A caller already in a call on `node` is told so and hung up.
int RefuseAlreadyOn(const CallSetup& setup, LogonDialogue& input, const UserEntry& caller, int node) {
  input.Send("\r\nYou are already on node " + std::to_string(node) + ".\r\n");
  Log(setup.address, CallerLabel(caller) + " refused: already on " + NodeLabel(node));
  return 0;
}

int Session(const CallSetup& setup, int fd) {
  const std::filesystem::path userFile = UserFileOf(1);
  LogonDriver logon(setup, fd, userFile);
  LogonDialogue& input = logon.Dialogue();
  std::optional<KeptTime> time;
  while (input.Waits() != LogonDialogue::Need::kDone) {
    if (input.Waits() != LogonDialogue::Need::kCaller) {
      logon.Serve();
      continue;
    }
    // Before anything of this call is written (the day's start, the time left),
    // which would be written over that other call's; looked at again as the node
    // is taken.
    if (const int on = NodeOfUser(setup.nodes, input.Caller()->number); on != 0)
      return RefuseAlreadyOn(setup, input, *input.Caller(), on);
    if (setup.levels) {
      time = TakeTime(*setup.levels, userFile, *input.Caller());
      if (time->logOn.refused) {
        input.Send(std::string("\r\n") + kNoMinutesLeft + "\r\n");
        Log(setup.address, CallerLabel(*input.Caller()) + " refused: no minutes left today");
        return 0;
      }
    }
    input.Resume(Clock::now());
  }
  logon.LogLines();
  if (!input.LoggedOn()) return 0;
  const std::optional<UserEntry> caller = input.Caller();
  // The log-on is over: the server's stop no longer concerns this call.
  signal(SIGTERM, SIG_IGN);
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
  const NodeChoice node = TakeNodeFor(setup.nodes, Call{caller->number, callTime, input.Ansi(), input.Rip()});
  if (node.alreadyOn != 0) return RefuseAlreadyOn(setup, input, *caller, node.alreadyOn);
  if (node.node == 0) {
    input.Send(kBusyLine);
    Log(setup.address, CallerLabel(*caller) + " refused: every node busy");
    return 0;
  }
  logon.Flush();
  Log(NodeLabel(node.node), CallerLabel(*caller) + " from " + setup.address + " logged on" + setup.over);
  if (setup.callBegins) setup.callBegins(node.node);
  const DoorEnd end = RunDoorForCaller(setup, fd, node, *caller, input.CallerCharset(), time ? &time->clock : nullptr);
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
  // How long ago the log-on began, not a reading of the clock: the role's program
  // may not read the same monotonic clock (one whose clock is faked, one not).
  s["age-ns"] = std::to_string(std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - setup.logonStarted).count()));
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
  setup.logonStarted = Clock::now() - std::chrono::nanoseconds(std::stoll("0" + SettingOf(s, "age-ns")));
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
int RunLogonRole(const RoleSettings& given) {
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  RoleSettings settings = given;
  // Started ahead: nothing is read until the accept loop hands over a connection
  // and the settings that depend on it; its stop closes the socket instead.
  if (SettingOf(given, "waiting") == "1" && (!SayReady(kRoleHandOverFd) || !TakeHandOver(kRoleHandOverFd, settings)))
    return 0;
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
