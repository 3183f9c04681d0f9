// libFuzzer target for the log-on dialogue (LogonDialogue, which does no I/O of
// its own), driven with arbitrary bytes and a fake check, no socket: the first
// byte chooses the settings (telnet or raw, sign-up on, the set known, a name
// deadline) and the check's answers; the rest comes as pieces [LENGTH][BYTES], a
// length of 0 being a silence until the read's deadline. Whatever comes, the
// dialogue ends, takes no byte it was not given, asks its driver only for a name
// and a password of bounded length without controls, and logs only printable text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "node/host/logon_dialogue.h"

namespace {

using node::host::LogonDialogue;
using Need = LogonDialogue::Need;

constexpr size_t kMostName = 30;
constexpr size_t kMostStepOutput = 4096;
constexpr int kMostSteps = 100'000;

void Require(bool holds) {
  if (!holds) std::abort();
}

bool Printable(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < ' ' || c == 127) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  LogonDialogue::Settings settings;
  const LogonDialogue::Time start{std::chrono::hours(1)};
  settings.logonStarted = start;
  settings.protocol =
      (flags & 1) != 0 ? node::host::LogonLine::Protocol::kRaw : node::host::LogonLine::Protocol::kTelnet;
  settings.signUpOn = (flags & 2) != 0;
  if ((flags & 4) != 0) settings.charset = node::Charset::kUtf8;
  if ((flags & 8) != 0) settings.nameTime = std::chrono::seconds(5);
  const bool matches = (flags & 16) != 0;
  const bool room = (flags & 32) != 0;

  LogonDialogue dialogue(settings, start);
  LogonDialogue::Time now = start;
  std::string come;
  int steps = 0;
  for (; dialogue.Waits() != Need::kDone && steps < kMostSteps; ++steps) {
    switch (dialogue.Waits()) {
      case Need::kBytes:
        if (!come.empty()) {
          now += std::chrono::milliseconds(10);
          const size_t taken = dialogue.Feed(come, now);
          Require(taken <= come.size());
          come.erase(0, taken);
        } else if (rest.empty()) {
          dialogue.Gone(now);
        } else {
          const size_t length = std::min<size_t>(static_cast<uint8_t>(rest[0]), rest.size() - 1);
          come.assign(rest.substr(1, length));
          rest.remove_prefix(1 + length);
          if (length == 0) {
            Require(dialogue.WakeAt() != LogonDialogue::Time::max());
            now = std::max(now, dialogue.WakeAt());
            dialogue.Tick(now);
          }
        }
        break;
      case Need::kBytesCome: {
        const size_t taken = dialogue.Feed(come, now);
        Require(taken <= 2 && taken <= come.size());
        come.erase(0, taken);
        break;
      }
      case Need::kCheck: {
        Require(dialogue.Name().size() <= kMostName && Printable(dialogue.Name()));
        Require(dialogue.Password().Size() <= node::host::kMostPassword && Printable(dialogue.Password().View()));
        node::host::PasswordCheck check;
        check.caller = node::host::UserEntry{1, "Bob", 10, 60};
        if ((flags & 64) != 0) check.caller.reset();
        check.hasPassword = (flags & 128) == 0;
        check.matches = matches && check.caller && check.hasPassword;
        dialogue.Checked(check, now);
        break;
      }
      case Need::kSignUpRoom: dialogue.SignUpRoom(room, now); break;
      case Need::kSignUp: {
        Require(Printable(dialogue.Name()) && !dialogue.Password().Empty());
        LogonDialogue::SignUpAnswer answer;
        if (room)
          answer.user = node::host::UserEntry{7, dialogue.Name(), 5, 30};
        else
          answer.refused = "that name is taken";
        dialogue.SignedUp(answer, now);
        break;
      }
      case Need::kPause: now += std::chrono::seconds(1); [[fallthrough]];
      case Need::kNameGiven:
      case Need::kFailed:
      case Need::kCaller: dialogue.Resume(now); break;
      case Need::kDone: break;
    }
    Require(dialogue.TakeOutput().size() <= kMostStepOutput);
    for (const std::string& line : dialogue.TakeLog()) Require(Printable(line));
  }
  Require(dialogue.Waits() == Need::kDone);
  Require(!dialogue.LoggedOn() || dialogue.Caller().has_value());
  return 0;
}
