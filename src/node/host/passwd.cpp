// The password read without echo (termios), or from a pipe; random passwords
// for the sample callers from libsodium's generator.
#include "node/host/passwd.h"

#include <signal.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "node/host/bbs_records.h"
#include "node/host/password_file.h"
#include "node/sample_bbs.h"

namespace node::host {
namespace {

constexpr std::string_view kAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";  // nothing to misread
constexpr size_t kSamplePasswordLength = 12;

// The terminal's settings while echo is off, put back by a signal too. Plain
// variables: the signal handler reads them.
termios savedTerminal{};
volatile sig_atomic_t echoOff = 0;

void RestoreEcho() {
  if (echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  echoOff = 0;
}

void OnSignal(int sig) {
  RestoreEcho();
  signal(sig, SIG_DFL);
  raise(sig);
}

class NoEcho {
 public:
  NoEcho() {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) throw HostError("cannot read the terminal's settings");
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, OnSignal);
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    echoOff = 1;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  ~NoEcho() {
    RestoreEcho();
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;
};

// One line of standard input (its LF, and a CR before it, taken off); false at
// the end of input before any character. Longer lines are refused.
bool ReadLine(Secret& into) {
  into.Wipe();
  bool any = false;
  for (;;) {
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    any = true;
    if (c == '\n') break;
    if (!into.Append(c)) {
      c = 0;
      throw HostError("a password is at most " + std::to_string(kMostPassword) + " characters");
    }
    c = 0;
  }
  if (!into.Empty() && into.View().back() == '\r') into.PopBack();
  return true;
}

void Prompt(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void ReadNewPassword(Secret& password) {
  if (!isatty(STDIN_FILENO)) {
    if (!ReadLine(password)) throw HostError("no password on standard input");
    return;
  }
  Secret again;
  {
    const NoEcho quiet;
    Prompt("New password: ");
    ReadLine(password);
    Prompt("\nAgain: ");
    ReadLine(again);
    Prompt("\n");
  }
  if (!(password == again)) throw HostError("the two passwords differ; nothing changed");
}

}  // namespace

void SetPasswordCommand(const std::filesystem::path& bbs, const std::string& name) {
  UseBbsDirectory(bbs);
  const std::optional<UserEntry> caller = FindCaller(UserFileOf(1), name);
  if (!caller) throw HostError("no caller \"" + name + "\" in the user file");
  Secret password;
  ReadNewPassword(password);
  if (const std::string problem = PasswordProblem(password.View()); !problem.empty())
    throw HostError(problem + "; nothing changed");
  StorePassword(PasswordFile(), caller->name, password);
  std::printf("Password set for %s.\n", caller->name.c_str());
}

void GiveSamplePasswords(const std::filesystem::path& bbs) {
  if (sodium_init() < 0) throw HostError("libsodium cannot start");
  UseBbsDirectory(bbs);
  const std::filesystem::path file = PasswordFile();
  std::printf("The sample callers' passwords (they are shown only now):\n");
  for (const sample::User& user : sample::SampleUsers()) {
    Secret password;
    for (size_t i = 0; i < kSamplePasswordLength; ++i)
      password.Append(kAlphabet[randombytes_uniform(static_cast<uint32_t>(kAlphabet.size()))]);
    StorePassword(file, user.name, password);
    std::printf("  %-14s %.*s\n", (user.name + ":").c_str(), static_cast<int>(password.Size()), password.View().data());
  }
}

}  // namespace node::host
