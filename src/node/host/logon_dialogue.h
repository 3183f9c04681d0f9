// The log-on dialogue without any I/O of its own (as libtelnet and LogonLine have
// none): the welcome, name and password (three tries; the sign-up offer for a name
// no user has), the caller's character set, the ANSI and RIPscrip questions, each
// read within its deadline. It is fed the caller's bytes and the clock's reading
// and gives the bytes for the caller and the log's lines; what is not bytes (a
// password check, the pause after a failed one, a sign-up's user, the caller's time
// for today) it asks its driver for, which does it and answers. The driver is the
// logon role's one poll loop (call_session.cpp); the fuzz target and the unit tests
// drive it with plain bytes and a fake check.
#pragma once

#include <chrono>
#include <coroutine>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/charset.h"
#include "node/host/bbs_records.h"
#include "node/host/call_session.h"
#include "node/host/secret.h"
#include "node/host/telnet_line.h"

namespace node::host {

class LogonDialogue {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;

  struct Settings {
    Time logonStarted;
    std::chrono::seconds logonTime{60};
    std::chrono::milliseconds nameTime{0};  // zero: the name within the log-on time
    LogonLine::Protocol protocol = LogonLine::Protocol::kTelnet;
    std::optional<UserEntry> caller;  // known already (SSH): no name asked
    std::string terminalType;         // set for it ("" : what the client tells)
    std::optional<Charset> charset;   // known already (the web page): nothing probed or asked
    bool signUpOn = false;            // an unknown name is offered sign-up
  };

  // What the dialogue waits for; Waits() says which, and its driver answers so.
  enum class Need {
    kBytes,       // the caller's bytes (Feed) until WakeAt() (Tick), or the line's end (Gone, Interrupted)
    kBytesCome,   // only what the caller has sent already, maybe nothing (Feed), no wait
    kNameGiven,   // note: the name is given (Resume)
    kCheck,       // Name() with Password() checked (Checked)
    kFailed,      // note: the last check failed, no user made for it (Resume)
    kPause,       // the pause after a failed try (Resume)
    kSignUpRoom,  // may the address sign up one more (SignUpRoom)
    kSignUp,      // make the user Name() with Password() (SignedUp)
    kCaller,      // the caller is known (Caller()): its time for today taken (Resume), or the call refused
    kDone,        // over: LoggedOn() says how
  };
  // How a sign-up's user creation went.
  struct SignUpAnswer {
    std::optional<UserEntry> user;  // made
    bool capped = false;            // the address made its sign-ups of the hour
    std::string refused;            // why the user could not be made (a name taken meanwhile...)
  };

  LogonDialogue(Settings settings, Time now);
  ~LogonDialogue();
  LogonDialogue(const LogonDialogue&) = delete;
  LogonDialogue& operator=(const LogonDialogue&) = delete;

  Need Waits() const { return need_; }
  // The caller's bytes at `now`: answers how many were taken; the rest (none taken
  // past the one that ends a read) stays for the next read, or the door.
  size_t Feed(std::string_view bytes, Time now);
  // The clock's reading, at WakeAt() or past it: the read ends as timed out.
  void Tick(Time now);
  Time WakeAt() const;
  void Gone(Time now);         // the caller hung up
  void Interrupted(Time now);  // the server stops
  // The answers of the driver, each to its Need, with the clock's reading then.
  void Checked(const PasswordCheck& check, Time now);
  void SignUpRoom(bool room, Time now);
  void SignedUp(const SignUpAnswer& answer, Time now);
  void Resume(Time now);

  // While kCheck, kFailed or kSignUp: the name (trimmed for a sign-up) and password.
  const std::string& Name() const { return name_; }
  const Secret& Password() const { return *password_; }
  const PasswordCheck& LastCheck() const { return check_; }
  const std::optional<UserEntry>& Caller() const { return caller_; }
  // Once kDone: whether the caller logged on, with the answers.
  bool LoggedOn() const { return loggedOn_; }
  Charset CallerCharset() const { return charset_; }
  bool Ansi() const { return ansi_; }
  bool Rip() const { return rip_; }

  // Text for the caller outside the dialogue (a refusal, the goodbye), in its set.
  void Send(std::string_view text) { line_.Send(text); }
  std::string TakeOutput() { return line_.TakeOutput(); }
  size_t OutputSize() const { return line_.OutputSize(); }
  // The log's lines (about the caller's address) since the last call.
  std::vector<std::string> TakeLog();

  // A part of the dialogue, awaited by the part that asks it (a coroutine's task).
  template <typename T>
  class Step;

 private:
  struct Waiting;
  struct Answers {
    Charset charset = Charset::kCp437;
    bool ansi = false;
    bool rip = false;
  };
  enum class SignUpEnd { kSignedUp, kNotMade, kEnded };
  struct SignUpOutcome {
    SignUpEnd end = SignUpEnd::kNotMade;
    std::optional<UserEntry> user;
  };

  Step<bool> Run();
  Step<std::optional<UserEntry>> AskNameAndPassword();
  Step<SignUpOutcome> OfferSignUp(std::string_view typed, const Secret& password);
  Step<std::optional<Answers>> AskTerminal();
  Step<std::optional<Charset>> FindCharset();
  Step<std::optional<bool>> AskYesNo(const char* prompt);
  Step<bool> ReadUntilDone(Time deadline);
  Step<std::optional<std::string>> ReadLine(size_t maxLength, Time deadline);
  Step<bool> ReadSecret(Secret& into, Time deadline);
  Step<std::optional<char>> ReadKey(std::string_view keys, Time deadline);
  Step<bool> TakeEnterAfterKey();

  Waiting Wait(Need need);
  void Continue();
  void EndRead(LineEnd end);
  Time NameDeadline() const;
  void EndedWithoutLine(LineEnd end);
  void Log(std::string line) { log_.push_back(std::move(line)); }

  Settings settings_;
  LogonLine line_;
  Time now_;
  Time deadline_;  // the log-on's
  Time readDeadline_;
  bool named_ = false;  // the name was given (or the caller is known): its deadline is over
  LineEnd lastEnd_ = LineEnd::kLine;
  Need need_ = Need::kDone;
  std::coroutine_handle<> waiting_;  // where the dialogue goes on once answered
  std::string name_;
  const Secret* password_ = nullptr;
  PasswordCheck check_;
  bool signUpRoom_ = false;
  SignUpAnswer signUp_;
  std::optional<UserEntry> caller_;
  size_t enterTaken_ = 0;
  bool loggedOn_ = false;
  Charset charset_ = Charset::kCp437;
  bool ansi_ = false;
  bool rip_ = false;
  std::vector<std::string> log_;
  std::coroutine_handle<> run_;  // the whole dialogue's frame (a Step<bool>'s)
};

}  // namespace node::host
