// The demo: a sample BBS when there is none, the call of user 1 written into node
// 1's CONFIG.SL2, and the door run as a local logon while this process waits.
#include "node/host/demo.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "node/host/bbs_records.h"
#include "node/host/call_clock.h"
#include "node/host/days.h"
#include "node/host/door_process.h"
#include "node/host/levels.h"
#include "node/host/passwd.h"
#include "node/host/user_records.h"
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
  // The local caller's minutes count down as a caller's over the network do.
  const std::optional<LevelsTable> levels = LoadLevels(LevelsFile());
  std::optional<CallClock> clock;
  std::optional<LogOnTime> logOn;
  int16_t callTime = caller.timeLeft;
  if (levels) {
    logOn = TakeLogOnTime(*levels, userFile, DaysFile(), kDemoUser, LocalToday());
    if (logOn->refused) {
      std::printf("%s: %s\n", caller.name.c_str(), kNoMinutesLeft);
      return 0;
    }
    clock.emplace(std::chrono::steady_clock::now(), logOn->timeLeft, logOn->callMinutes);
    callTime = clock->DoorStarts(std::chrono::steady_clock::now()).callTime;
  }
  WriteCall(kDemoNode, Call{caller.number, callTime, true, false});
  std::fflush(stdout);

  DoorStart start;
  start.remote = "local";
  start.bbsDirectory = NodeDosDirectory(kDemoNode);
  start.directory = HostPathOf(kDoorDos);
  start.keepTerminal = true;
  DoorEnd end;
  {
    const IgnoreTerminalSignals quiet;
    const DoorWatch watch = clock ? FollowTimeLeft(*clock, userFile, kDemoUser, "demo") : DoorWatch{};
    end = WatchDoor(StartDoor(door, start), watch);
  }
  if (DiedBySignal(end.code)) FinishAfterDoor(door, start);  // before the time left is read
  UserEntry after = ReadCaller(userFile, kDemoUser);
  if (clock) {
    const CallClock::Account account = clock->Settle(end.at, after.timeLeft);
    RecordCall(userFile, DaysFile(), kDemoUser, logOn->day, account);
    after.timeLeft = account.timeLeft;
    if (end.timeUp) std::printf("Your time is up.\n");
  }
  std::printf("%s has %d minutes left.\n", after.name.c_str(), after.timeLeft);
  return end.code;
}

}  // namespace node::host
