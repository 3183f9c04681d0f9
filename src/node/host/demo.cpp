// The demo: a sample BBS when there is none, the call of user 1 written into node
// 1's CONFIG.SL2, and the door run as a local logon while this process waits.
#include "node/host/demo.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "node/host/bbs_records.h"
#include "node/host/door_process.h"
#include "node/host/passwd.h"
#include "node/sample_bbs.h"

namespace node::host {
namespace {

constexpr int kDemoNode = 1;
constexpr uint32_t kDemoUser = 1;

// While the door has the terminal, a Ctrl-C there is the door's Ctrl-Break, not
// a reason for this process to leave the door behind.
class IgnoreTerminalSignals {
 public:
  IgnoreTerminalSignals() : oldInt_(signal(SIGINT, SIG_IGN)), oldQuit_(signal(SIGQUIT, SIG_IGN)) {}
  ~IgnoreTerminalSignals() {
    signal(SIGINT, oldInt_);
    signal(SIGQUIT, oldQuit_);
  }
  IgnoreTerminalSignals(const IgnoreTerminalSignals&) = delete;
  IgnoreTerminalSignals& operator=(const IgnoreTerminalSignals&) = delete;

 private:
  sighandler_t oldInt_, oldQuit_;
};

// At a terminal, the passwords stay on the screen until Enter; from a pipe or a
// file (a script, the tests) the door starts at once.
void WaitForEnter() {
  if (!isatty(STDIN_FILENO)) return;
  std::printf("Note the passwords (serve asks for them), then press Enter to start the door: ");
  std::fflush(stdout);
  for (int c; (c = std::getchar()) != EOF && c != '\n';) {}
}

}  // namespace

void MakeSample(const std::filesystem::path& dir, int nodes) {
  const std::filesystem::path parent = std::filesystem::absolute(dir).parent_path();
  if (!std::filesystem::is_directory(parent))
    throw HostError("no directory " + parent.string() + " to make " + dir.string() + " in");
  bool made = false;
  try {
    made = sample::WriteSampleBbs(dir.string(), nodes);
  } catch (const std::filesystem::filesystem_error& e) {
    throw HostError("cannot make " + dir.string() + ": " + e.code().message());
  }
  if (!made) throw HostError(dir.string() + " exists already");
}

int RunDemo(const std::filesystem::path& dir) {
  if (!std::filesystem::exists(dir)) {
    MakeSample(dir, kSampleNodes);
    std::printf("Made a sample BBS in %s.\n", dir.c_str());
    GiveSamplePasswords(dir);  // for `serve` on it later; the local logon asks none
    WaitForEnter();            // before the door's screen covers them
  }
  UseBbsDirectory(dir);
  const std::filesystem::path door = DoorProgram();
  const std::filesystem::path userFile = UserFileOf(kDemoNode);
  const UserEntry caller = ReadCaller(userFile, kDemoUser);
  WriteCall(kDemoNode, Call{caller.number, caller.timeLeft, true, false});
  std::fflush(stdout);

  DoorStart start;
  start.remote = "local";
  start.bbsDirectory = NodeDosDirectory(kDemoNode);
  start.directory = HostPathOf(kDoorDos);
  start.keepTerminal = true;
  int code = 0;
  {
    const IgnoreTerminalSignals quiet;
    code = WaitForDoor(StartDoor(door, start));
  }
  if (DiedBySignal(code)) FinishAfterDoor(door, start);  // before the time left is read
  const UserEntry after = ReadCaller(userFile, kDemoUser);
  std::printf("%s has %d minutes left.\n", after.name.c_str(), after.timeLeft);
  return code;
}

}  // namespace node::host
