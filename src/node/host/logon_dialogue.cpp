// The log-on dialogue, written as the sequence it is: each part a coroutine that
// waits where the caller or the driver must answer, and goes on when fed.
#include "node/host/logon_dialogue.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "node/host/logon_slot.h"
#include "node/host/password_file.h"
#include "node/host/sign_up.h"
#include "node/host/user_records.h"

namespace node::host {

template <typename T>
class LogonDialogue::Step {
 public:
  struct promise_type {
    std::optional<T> value;
    std::exception_ptr failure;
    std::coroutine_handle<> caller;  // the part that awaits this one; none for the whole dialogue

    Step get_return_object() { return Step(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Back {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept {
        const std::coroutine_handle<> caller = self.promise().caller;
        return caller ? caller : std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    Back final_suspend() noexcept { return {}; }
    void return_value(T v) { value = std::move(v); }
    void unhandled_exception() { failure = std::current_exception(); }
  };

  explicit Step(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  Step(Step&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  Step& operator=(Step&&) = delete;
  ~Step() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
    handle_.promise().caller = caller;
    return handle_;
  }
  T await_resume() {
    if (handle_.promise().failure) std::rethrow_exception(handle_.promise().failure);
    return std::move(*handle_.promise().value);
  }
  std::coroutine_handle<promise_type> Release() { return std::exchange(handle_, {}); }

 private:
  std::coroutine_handle<promise_type> handle_;
};

// The dialogue stops here until its driver answers `need`.
struct LogonDialogue::Waiting {
  LogonDialogue& dialogue;
  Need need;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> at) noexcept {
    dialogue.need_ = need;
    dialogue.waiting_ = at;
  }
  void await_resume() const noexcept {}
};

namespace {

using RunHandle = std::coroutine_handle<LogonDialogue::Step<bool>::promise_type>;

constexpr size_t kNameLength = 30;  // as long as a name in the user record
constexpr uint8_t kNul = 0;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCr = 13;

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
// The sign-up offer.
constexpr const char* kOfferEnd = " (Y/N)? ";
constexpr const char* kAgainPrompt = "Password again: ";
constexpr const char* kDiffer = "The two passwords differ; you are not signed up.\r\n";
constexpr const char* kTaken = "Another caller signed up with that name just now; you are not signed up.\r\n";

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

bool Same(const Secret& a, const Secret& b) {
  return a.Size() == b.Size() && sodium_memcmp(a.View().data(), b.View().data(), a.Size()) == 0;
}

std::string CapLogLine() {
  return "sign-up refused: the address made its " + std::to_string(kMostSignUpsPerHour) + " of the hour";
}

}  // namespace

LogonDialogue::LogonDialogue(Settings settings, Time now)
    : settings_(std::move(settings)),
      line_(settings_.protocol),
      now_(now),
      deadline_(settings_.logonStarted + settings_.logonTime),
      readDeadline_(deadline_) {
  if (!settings_.terminalType.empty()) line_.SetTerminalType(settings_.terminalType);
  run_ = Run().Release();
  need_ = Need::kBytes;  // until the dialogue's first wait
  Continue();
}

LogonDialogue::~LogonDialogue() {
  if (run_) run_.destroy();
}

LogonDialogue::Waiting LogonDialogue::Wait(Need need) { return Waiting{*this, need}; }

// Goes on from where the dialogue waits; what it threw comes out here.
void LogonDialogue::Continue() {
  RunHandle run = RunHandle::from_address(run_.address());
  if (run.done()) return;
  std::coroutine_handle<> at = std::exchange(waiting_, {});
  (at ? at : run_).resume();
  if (!run.done()) return;
  need_ = Need::kDone;
  if (run.promise().failure) std::rethrow_exception(run.promise().failure);
  loggedOn_ = run.promise().value.value_or(false);
}

std::vector<std::string> LogonDialogue::TakeLog() {
  std::vector<std::string> lines;
  lines.swap(log_);
  return lines;
}

size_t LogonDialogue::Feed(std::string_view bytes, Time now) {
  now_ = now;
  if (need_ == Need::kBytesCome) {
    // An Enter, with the LF or NUL after its CR if that has come too.
    enterTaken_ = 0;
    if (!bytes.empty() && (bytes[0] == kCr || bytes[0] == kLf)) {
      enterTaken_ = 1;
      if (bytes[0] == kCr && bytes.size() > 1 && (bytes[1] == kLf || bytes[1] == kNul)) enterTaken_ = 2;
    }
    Continue();
    return enterTaken_;
  }
  if (need_ != Need::kBytes) return 0;
  const size_t taken = line_.Feed(bytes);
  if (line_.Done())
    EndRead(LineEnd::kLine);
  else if (line_.Broken())
    EndRead(LineEnd::kGone);
  return taken;
}

void LogonDialogue::Tick(Time now) {
  now_ = now;
  if (need_ == Need::kBytes && now >= readDeadline_) EndRead(LineEnd::kTimeUp);
}

LogonDialogue::Time LogonDialogue::WakeAt() const { return need_ == Need::kBytes ? readDeadline_ : Time::max(); }

void LogonDialogue::Gone(Time now) {
  now_ = now;
  if (need_ == Need::kBytes) EndRead(LineEnd::kGone);
}

void LogonDialogue::Interrupted(Time now) {
  now_ = now;
  if (need_ == Need::kBytes) EndRead(LineEnd::kInterrupted);
}

void LogonDialogue::EndRead(LineEnd end) {
  lastEnd_ = end;
  Continue();
}

void LogonDialogue::Checked(const PasswordCheck& check, Time now) {
  if (need_ != Need::kCheck) return;
  now_ = now;
  check_ = check;
  Continue();
}

void LogonDialogue::SignUpRoom(bool room, Time now) {
  if (need_ != Need::kSignUpRoom) return;
  now_ = now;
  signUpRoom_ = room;
  Continue();
}

void LogonDialogue::SignedUp(const SignUpAnswer& answer, Time now) {
  if (need_ != Need::kSignUp) return;
  now_ = now;
  signUp_ = answer;
  Continue();
}

void LogonDialogue::Resume(Time now) {
  if (need_ != Need::kNameGiven && need_ != Need::kFailed && need_ != Need::kPause && need_ != Need::kCaller) return;
  now_ = now;
  Continue();
}

// The reads.

LogonDialogue::Step<bool> LogonDialogue::ReadUntilDone(Time deadline) {
  if (line_.Broken()) {
    lastEnd_ = LineEnd::kGone;
    co_return false;
  }
  readDeadline_ = deadline;
  co_await Wait(Need::kBytes);
  co_return lastEnd_ == LineEnd::kLine;
}

LogonDialogue::Step<std::optional<std::string>> LogonDialogue::ReadLine(size_t maxLength, Time deadline) {
  line_.BeginLine(maxLength);
  const bool done = co_await ReadUntilDone(deadline);
  if (!done) co_return std::nullopt;
  co_return line_.Line();
}

LogonDialogue::Step<bool> LogonDialogue::ReadSecret(Secret& into, Time deadline) {
  line_.BeginSecret(into);
  const bool done = co_await ReadUntilDone(deadline);
  line_.BeginLine(0);  // the password is no longer where input goes
  co_return done;
}

LogonDialogue::Step<std::optional<char>> LogonDialogue::ReadKey(std::string_view keys, Time deadline) {
  line_.BeginKey(keys);
  const bool done = co_await ReadUntilDone(deadline);
  if (!done) co_return std::nullopt;
  line_.EchoKey();
  co_return line_.Key();
}

// Only what has come already: waiting for an Enter that may never come would hold
// up every caller who answers with the key alone, and one that comes later meets
// the door's menus, which take their own keys only.
LogonDialogue::Step<bool> LogonDialogue::TakeEnterAfterKey() {
  co_await Wait(Need::kBytesCome);
  co_return enterTaken_ > 0;
}

// The dialogue.

LogonDialogue::Time LogonDialogue::NameDeadline() const {
  if (settings_.nameTime.count() <= 0) return deadline_;
  return std::min(deadline_, settings_.logonStarted + settings_.nameTime);
}

// Tells the caller why a read of the log-on (`end`) ended without a line.
void LogonDialogue::EndedWithoutLine(LineEnd end) {
  switch (end) {
    case LineEnd::kTimeUp:
      if (!named_ && NameDeadline() < deadline_) {  // the name's deadline, before the log-on's
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(settings_.nameTime).count();
        line_.Send("\r\nNo name was given within " + std::to_string(seconds) + " seconds. Goodbye.\r\n");
        Log(NoNameLine(settings_.nameTime));
        break;
      }
      line_.Send("\r\nThe log-on took longer than " + std::to_string(settings_.logonTime.count()) +
                 " seconds. Goodbye.\r\n");
      Log("log-on time up; hung up");
      break;
    case LineEnd::kInterrupted:
      line_.Send(kStopping);
      Log("in log-on when the server stopped; hung up");
      break;
    case LineEnd::kGone: Log("hung up in the log-on"); break;
    case LineEnd::kLine: break;
  }
}

LogonDialogue::Step<bool> LogonDialogue::Run() {
  line_.SendOpening();
  line_.Send(kWelcome);
  caller_ = settings_.caller;
  named_ = caller_.has_value();
  if (!caller_) caller_ = co_await AskNameAndPassword();
  std::optional<Answers> answers;
  if (caller_) {
    co_await Wait(Need::kCaller);
    answers = co_await AskTerminal();
  }
  if (!answers) {
    EndedWithoutLine(lastEnd_);
    co_return false;
  }
  if (!answers->ansi && !answers->rip) {
    line_.Send(kNeedsAnsi);
    Log(CallerLabel(*caller_) + " has neither ANSI nor RIPscrip; hung up");
    co_return false;
  }
  charset_ = answers->charset;
  ansi_ = answers->ansi;
  rip_ = answers->rip;
  co_await TakeEnterAfterKey();
  co_return true;
}

// Name and password; the caller once both match. A name unknown and a password
// wrong get the same answer after the same work: the driver's check uses a dummy
// hash when the name has none. With sign-up on, an unknown name is offered
// sign-up after that same work; the caller who signs up is the answer.
LogonDialogue::Step<std::optional<UserEntry>> LogonDialogue::AskNameAndPassword() {
  for (int tries = 0; tries < kLogonTries;) {
    line_.Send(kNamePrompt);
    const std::optional<std::string> name = co_await ReadLine(kNameLength, named_ ? deadline_ : NameDeadline());
    if (!name) co_return std::nullopt;
    if (PasswordKey(*name).empty()) continue;  // an empty line: the name is asked again
    if (!named_) co_await Wait(Need::kNameGiven);
    named_ = true;
    line_.Send(kPasswordPrompt);
    Secret password;
    const bool typed = co_await ReadSecret(password, deadline_);
    if (!typed) co_return std::nullopt;
    name_ = *name;
    password_ = &password;
    co_await Wait(Need::kCheck);
    password_ = nullptr;
    if (check_.waitEnded != LineEnd::kLine) {
      EndedWithoutLine(check_.waitEnded);
      co_return std::nullopt;
    }
    const std::optional<UserEntry> caller = check_.caller;
    if (check_.matches) co_return caller;
    if (caller && !check_.hasPassword) {
      line_.Send(kNoPassword);
      Log(CallerLabel(*caller) + " has no password; hung up");
      co_return std::nullopt;
    }
    ++tries;
    if (!caller && settings_.signUpOn) {
      // The name is no user's: said only after the work a wrong password costs.
      co_await Wait(Need::kPause);
      const SignUpOutcome signUp = co_await OfferSignUp(*name, password);
      if (signUp.end == SignUpEnd::kSignedUp) co_return signUp.user;
      name_ = *name;
      co_await Wait(Need::kFailed);  // no user, and none made: a failed log-on as before
      if (signUp.end == SignUpEnd::kEnded) co_return std::nullopt;
      continue;
    }
    password.Wipe();
    name_ = *name;
    co_await Wait(Need::kFailed);
    co_await Wait(Need::kPause);
    line_.Send(kWrong);
  }
  line_.Send(kTooManyTries);
  Log("three failed log-ons; hung up");
  co_return std::nullopt;
}

// For `typed`, a name no user has, whose caller typed `password` (already checked,
// as any log-on's, and paused after): the cap, the name's rules, the offer, the
// password again; every sign-up logged (name, user number, address).
LogonDialogue::Step<LogonDialogue::SignUpOutcome> LogonDialogue::OfferSignUp(std::string_view typed,
                                                                             const Secret& password) {
  const std::string name = Trimmed(typed);
  co_await Wait(Need::kSignUpRoom);
  if (!signUpRoom_) {
    line_.Send(kSignUpCapLine);
    Log(CapLogLine());
    co_return SignUpOutcome{};
  }
  if (const std::string problem = UserNameProblem(name); !problem.empty()) {
    line_.Send("That name cannot be signed up: " + problem + ".\r\n");
    co_return SignUpOutcome{};
  }
  line_.Send("Sign up as " + name + kOfferEnd);
  const std::optional<char> answer = co_await ReadKey("YyNn", deadline_);
  if (!answer) co_return SignUpOutcome{SignUpEnd::kEnded, std::nullopt};
  co_await TakeEnterAfterKey();
  if (*answer == 'N' || *answer == 'n') co_return SignUpOutcome{};
  if (!PasswordProblem(password.View()).empty() || password.Size() < kLeastSignUpPassword) {
    line_.Send("A new caller's password is " + std::to_string(kLeastSignUpPassword) + " to " +
               std::to_string(kMostPassword) + " printable characters; you are not signed up.\r\n");
    co_return SignUpOutcome{};
  }
  Secret again;
  // An Enter left over from the Y is no answer: the password is asked once more.
  for (int asked = 0; asked < 2 && again.Empty(); ++asked) {
    line_.Send(kAgainPrompt);
    const bool given = co_await ReadSecret(again, deadline_);
    if (!given) co_return SignUpOutcome{SignUpEnd::kEnded, std::nullopt};
  }
  if (!Same(again, password)) {
    line_.Send(kDiffer);
    co_return SignUpOutcome{};
  }
  again.Wipe();
  name_ = name;
  password_ = &password;
  co_await Wait(Need::kSignUp);
  password_ = nullptr;
  if (signUp_.user) {
    const UserEntry& user = *signUp_.user;
    Log("signed up: " + user.name + " (user " + std::to_string(user.number) + "), level " +
        std::to_string(user.accessLevel) + ", " + std::to_string(user.timeLeft) + " minutes today");
    line_.Send("Welcome, " + user.name + ": you are user " + std::to_string(user.number) + ".\r\n");
    co_return SignUpOutcome{SignUpEnd::kSignedUp, user};
  }
  if (signUp_.capped) {
    line_.Send(kSignUpCapLine);
    Log(CapLogLine());
  } else {
    line_.Send(kTaken);
    Log("sign-up refused: " + signUp_.refused);
  }
  co_return SignUpOutcome{};
}

// Y or N, one key; nothing when the read ended otherwise.
LogonDialogue::Step<std::optional<bool>> LogonDialogue::AskYesNo(const char* prompt) {
  line_.Send(prompt);
  const std::optional<char> answer = co_await ReadKey("YyNn", deadline_);
  if (!answer) co_return std::nullopt;
  co_return *answer == 'Y' || *answer == 'y';
}

// The caller's character set: the probe's answer where it came, else the terminal
// type's rule, else the caller's own answer. Nothing when the log-on ended.
LogonDialogue::Step<std::optional<Charset>> LogonDialogue::FindCharset() {
  if (settings_.charset) co_return settings_.charset;
  line_.SendBytes(kProbe);
  line_.BeginReply();
  co_await ReadUntilDone(std::min(deadline_, now_ + kProbeWait));
  const std::string reply = line_.Reply();
  const bool logonOver = lastEnd_ == LineEnd::kTimeUp && now_ >= deadline_;
  if (logonOver || lastEnd_ == LineEnd::kGone || lastEnd_ == LineEnd::kInterrupted) co_return std::nullopt;
  line_.SendBytes(kProbeErase);
  const std::string type = line_.TerminalType().value_or("");
  const std::string told = type.empty() ? "no terminal type" : "terminal type " + type;
  const std::optional<pc::Position> report = FindCursorReport(reply);
  if (const std::optional<Charset> probed = report ? CharsetOfProbe(*report) : std::nullopt) {
    Log(told + ", the probe says " + CharsetName(*probed));
    co_return probed;
  }
  if (const std::optional<Charset> typed = CharsetOfTerminalType(type)) {
    Log(told + " says " + CharsetName(*typed) + ", no answer to the probe");
    co_return typed;
  }
  line_.SendBytes(kCharsetQuestion);
  const std::optional<char> answer = co_await ReadKey("12", deadline_);
  if (!answer) co_return std::nullopt;
  const Charset chosen = *answer == '2' ? Charset::kUtf8 : Charset::kCp437;
  Log(told + ", no answer to the probe; the caller chose " + CharsetName(chosen));
  co_return chosen;
}

// The character set and the two questions; nothing when the log-on ended.
LogonDialogue::Step<std::optional<LogonDialogue::Answers>> LogonDialogue::AskTerminal() {
  Answers answers;
  const std::optional<Charset> charset = co_await FindCharset();
  if (!charset) co_return std::nullopt;
  answers.charset = *charset;
  line_.SetCharset(*charset);
  const std::optional<bool> ansi = co_await AskYesNo(kAnsiPrompt);
  if (!ansi) co_return std::nullopt;
  const std::optional<bool> rip = co_await AskYesNo(kRipPrompt);
  if (!rip) co_return std::nullopt;
  answers.ansi = *ansi;
  answers.rip = *rip;
  co_return answers;
}

}  // namespace node::host
