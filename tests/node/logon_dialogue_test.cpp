// The log-on dialogue fed bytes, no socket: what the caller types in pieces (or a
// silence that lets the read's deadline pass), a check that knows one caller, and
// the clock moved by hand.
#include "node/host/logon_dialogue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using node::host::LogonDialogue;
using node::host::PasswordCheck;
using node::host::UserEntry;
using Need = LogonDialogue::Need;
using namespace std::chrono_literals;

constexpr const char* kSilence = "\x01silence";  // no bytes until the read's deadline
const LogonDialogue::Time kStart = LogonDialogue::Time(1000h);

// What a driven dialogue did.
struct Outcome {
  std::string sent;                  // to the caller
  std::string log;                   // the log's lines, each ended by a newline
  std::string left;                  // typed but not taken: the door's
  std::vector<std::string> checked;  // each check's "NAME/PASSWORD"
  int failed = 0;
  int pauses = 0;
  int namesGiven = 0;
  std::vector<std::string> signedUp;
  bool loggedOn = false;
  node::Charset charset = node::Charset::kCp437;
  bool ansi = false;
  bool rip = false;
  std::string caller;
  std::chrono::milliseconds took{0};  // on the dialogue's clock
};

// Drives a dialogue as the logon role's loop would: each piece of `typed` comes
// when the dialogue waits for bytes and the piece before it has been taken. The
// check knows "Bob" with password "secret"; a sign-up makes user 7.
Outcome Drive(const std::vector<std::string>& typed, LogonDialogue::Settings settings = {}) {
  settings.logonStarted = kStart;
  LogonDialogue dialogue(settings, kStart);
  Outcome out;
  LogonDialogue::Time now = kStart;
  size_t next = 0;
  std::string come;  // the caller's bytes that have come and are not taken
  for (int steps = 0; dialogue.Waits() != Need::kDone && steps < 10'000; ++steps) {
    switch (dialogue.Waits()) {
      case Need::kBytes:
        if (come.empty() && next < typed.size() && typed[next] == kSilence) {
          ++next;
          now = std::max(now, dialogue.WakeAt());
          dialogue.Tick(now);
        } else if (come.empty() && next < typed.size()) {
          come = typed[next++];
        } else if (come.empty()) {
          dialogue.Gone(now);
        } else {
          now += 10ms;
          come.erase(0, dialogue.Feed(come, now));
        }
        break;
      case Need::kBytesCome: come.erase(0, dialogue.Feed(come, now)); break;
      case Need::kNameGiven:
        ++out.namesGiven;
        dialogue.Resume(now);
        break;
      case Need::kCheck: {
        const std::string name = dialogue.Name();
        const std::string password(dialogue.Password().View());
        out.checked.push_back(name + "/" + password);
        PasswordCheck check;
        if (name == "Bob") check.caller = UserEntry{1, "Bob", 10, 60};
        check.hasPassword = check.caller.has_value();
        check.matches = check.caller && password == "secret";
        dialogue.Checked(check, now);
        break;
      }
      case Need::kFailed:
        ++out.failed;
        dialogue.Resume(now);
        break;
      case Need::kPause:
        ++out.pauses;
        now += 1s;
        dialogue.Resume(now);
        break;
      case Need::kSignUpRoom: dialogue.SignUpRoom(true, now); break;
      case Need::kSignUp: {
        out.signedUp.push_back(dialogue.Name() + "/" + std::string(dialogue.Password().View()));
        LogonDialogue::SignUpAnswer answer;
        answer.user = UserEntry{7, dialogue.Name(), 5, 30};
        dialogue.SignedUp(answer, now);
        break;
      }
      case Need::kCaller: dialogue.Resume(now); break;
      case Need::kDone: break;
    }
    out.sent += dialogue.TakeOutput();
    for (const std::string& line : dialogue.TakeLog()) out.log += line + "\n";
  }
  EXPECT_EQ(dialogue.Waits(), Need::kDone) << "the dialogue ends";
  out.loggedOn = dialogue.LoggedOn();
  out.charset = dialogue.CallerCharset();
  out.ansi = dialogue.Ansi();
  out.rip = dialogue.Rip();
  if (dialogue.Caller()) out.caller = dialogue.Caller()->name;
  out.left = come;
  for (; next < typed.size(); ++next) out.left += typed[next];
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(now - kStart);
  return out;
}

LogonDialogue::Settings Raw() {
  LogonDialogue::Settings s;
  s.protocol = node::host::LogonLine::Protocol::kRaw;
  return s;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

constexpr const char* kUtf8Report = "\x1b[5;2R";  // the probe's é took one column

struct Case {
  const char* what;
  std::vector<std::string> typed;
  bool loggedOn;
  std::vector<std::string> checked;
  int failed;
  std::vector<const char*> sent;  // in this order
  std::vector<const char*> logged;
  std::string left = "";
};

TEST(LogonDialogueTest, TheCallersBytesGiveTheAnswersTextsAndLogLines) {
  const std::vector<Case> cases = {
      {"a name and password that match, the probe answered",
       {"Bob\r", "secret\r", kUtf8Report, "Y", "n"},
       true,
       {"Bob/secret"},
       0,
       {"\r\nVORLI node host\r\n\r\nName: Bob\r\nPassword: \r\n", "\x1b[6n", "\r\x1b[K",
        "ANSI graphics (Y/N)? Y\r\nRIPscrip graphics (Y/N)? n\r\n"},
       {"no terminal type, the probe says utf8\n"}},
      {"a wrong password three times",
       {"Bob\r", "nope\r", "Bob\r", "guess\r", "Eve\r", "secret\r", "Bob\r"},
       false,
       {"Bob/nope", "Bob/guess", "Eve/secret"},
       3,
       {"Password: \r\nWrong name or password.\r\nName: ", "Wrong name or password.\r\nGoodbye.\r\n"},
       {"three failed log-ons; hung up\n"},
       "Bob\r"},
      {"an empty name line is asked again and is no try",
       {"\r", "  \r", "Bob\r", "secret\r", kUtf8Report, "y", "N"},
       true,
       {"Bob/secret"},
       0,
       {"Name: \r\nName:   \r\nName: Bob\r\n"},
       {}},
      {"the probe not answered: the caller chooses the set",
       {"Bob\r", "secret\r", kSilence, "x2", "Y", "Y"},
       true,
       {"Bob/secret"},
       0,
       {"Which line shows a box?", "Press 1 or 2: 2\r\n", "ANSI graphics (Y/N)? Y\r\n"},
       {"no terminal type, no answer to the probe; the caller chose utf8\n"}},
      {"keys other than Y and N are passed over; the Enter after the last is taken, the rest is the door's",
       {"Bob\r", "secret\r", kUtf8Report, "q1 Y", "N\r\nZ"},
       true,
       {"Bob/secret"},
       0,
       {"ANSI graphics (Y/N)? Y\r\nRIPscrip graphics (Y/N)? N\r\n"},
       {},
       "Z"},
      {"neither ANSI nor RIPscrip ends the call",
       {"Bob\r", "secret\r", kUtf8Report, "N", "N"},
       false,
       {"Bob/secret"},
       0,
       {"Sorry, this door needs an ANSI (or RIPscrip) terminal. Goodbye.\r\n"},
       {"Bob (user 1) has neither ANSI nor RIPscrip; hung up\n"}},
      {"the caller hangs up at the password",
       {"Bob\r", "sec"},
       false,
       {},
       0,
       {"Password: "},
       {"hung up in the log-on\n"}},
      {"no name before the log-on's end",
       {kSilence},
       false,
       {},
       0,
       {"Name: \r\nThe log-on took longer than 60 seconds. Goodbye.\r\n"},
       {"log-on time up; hung up\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = Drive(c.typed, Raw());
    EXPECT_EQ(out.loggedOn, c.loggedOn);
    EXPECT_EQ(out.checked, c.checked);
    EXPECT_EQ(out.failed, c.failed);
    EXPECT_EQ(out.pauses, c.failed) << "a pause after each failed try";
    EXPECT_EQ(Count(out.sent, "Wrong name or password.\r\n"), c.failed) << "one answer to each failed try";
    size_t at = 0;
    for (const char* part : c.sent) {
      const size_t found = out.sent.find(part, at);
      EXPECT_NE(found, std::string::npos) << "sent, in order: " << part << "\nall sent: " << out.sent;
      if (found != std::string::npos) at = found + 1;
    }
    for (const char* line : c.logged) EXPECT_NE(out.log.find(line), std::string::npos) << line << "\nlog: " << out.log;
    EXPECT_EQ(out.sent.find("secret"), std::string::npos) << "no password echoed";
    EXPECT_EQ(out.left, c.left);
  }
}

TEST(LogonDialogueTest, AMatchGivesTheCallerAndItsAnswers) {
  const Outcome out = Drive({"\r", "Bob\r", "secret\r", kUtf8Report, "Y", "N"}, Raw());
  ASSERT_TRUE(out.loggedOn);
  EXPECT_EQ(out.caller, "Bob");
  EXPECT_EQ(out.charset, node::Charset::kUtf8);
  EXPECT_TRUE(out.ansi);
  EXPECT_FALSE(out.rip);
  EXPECT_EQ(out.namesGiven, 1) << "the slot is told once, when a name that is not empty comes";
}

TEST(LogonDialogueTest, TheProbeWaitsOneAndAHalfSecondsAndTheNameItsOwnDeadline) {
  const Outcome unanswered = Drive({"Bob\r", "secret\r", kSilence, "1", "Y", "N"}, Raw());
  EXPECT_TRUE(unanswered.loggedOn);
  EXPECT_EQ(unanswered.charset, node::Charset::kCp437);
  EXPECT_GE(unanswered.took, 1500ms);
  EXPECT_LT(unanswered.took, 2000ms);

  LogonDialogue::Settings named = Raw();
  named.nameTime = 5s;
  const Outcome silent = Drive({kSilence}, named);
  EXPECT_FALSE(silent.loggedOn);
  EXPECT_EQ(silent.took, 5s);
  EXPECT_NE(silent.sent.find("\r\nNo name was given within 5 seconds. Goodbye.\r\n"), std::string::npos);
  EXPECT_NE(silent.log.find("no name within 5 s; hung up\n"), std::string::npos) << silent.log;
}

TEST(LogonDialogueTest, AnUnknownNameIsOfferedSignUpAndTheNewCallerLogsOn) {
  LogonDialogue::Settings settings = Raw();
  settings.signUpOn = true;
  const Outcome out = Drive({" Carol \r", "carols1\r", "Y\r\n", "carols1\r", kUtf8Report, "Y", "N"}, settings);
  EXPECT_TRUE(out.loggedOn);
  EXPECT_EQ(out.caller, "Carol");
  EXPECT_EQ(out.signedUp, std::vector<std::string>{"Carol/carols1"});
  EXPECT_EQ(out.failed, 0);
  EXPECT_EQ(out.pauses, 1) << "the offer comes after the pause a wrong password costs";
  EXPECT_NE(out.sent.find("Sign up as Carol (Y/N)? Y\r\nPassword again: \r\nWelcome, Carol: you are user 7.\r\n"),
            std::string::npos)
      << out.sent;
  EXPECT_NE(out.log.find("signed up: Carol (user 7), level 5, 30 minutes today\n"), std::string::npos) << out.log;
}

TEST(LogonDialogueTest, OverTelnetTheServersOffersComeFirstAndTheTerminalTypeIsTold) {
  LogonDialogue::Settings settings;
  settings.terminalType = "ansi-bbs";
  const Outcome out = Drive({"Bob\r\n", std::string("secret\r\0", 8), kSilence, "Y", "N"}, settings);
  EXPECT_TRUE(out.loggedOn);
  EXPECT_EQ(out.sent.substr(0, 3), "\xFF\xFB\x01") << "IAC WILL ECHO first";
  EXPECT_NE(out.log.find("terminal type ansi-bbs says cp437, no answer to the probe\n"), std::string::npos) << out.log;
}

}  // namespace
