// The BBS directory on a network volume mounted twice, each mount standing for a
// host of its own (tools/two-mounts.sh mounts them and names them in
// VORLI_MOUNT_A and VORLI_MOUNT_B; without them every case is skipped). Each
// case puts one door, caller or tool on each mount: two doors racing on one
// account; twelve callers creating a missing VORLI.DAT; a door killed
// mid-transaction and undone at the next start on its mount; `serve` on each
// mount sharing the nodes; `accounts backup` while the other mount appends.
// With VORLI_MOUNTS_REPORT=1 (the volume's default options) the cases count
// what goes wrong (minutes minted or lost, stale reads, lost accounts) and print
// it as figures instead of failing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bbs/config.h"
#include "common/record_fields.h"
#include "door_fixture.h"
#include "pc/bios.h"
#include "pc/filesystem.h"
#include "process_helpers.h"
#include "serve_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace process = vorli_test::process;
using vorli_test::AccountBytes;

fs::path Mount(const char* variable) {
  const char* path = std::getenv(variable);
  return path && *path ? fs::path(path) : fs::path();
}
const fs::path kMountA = Mount("VORLI_MOUNT_A"), kMountB = Mount("VORLI_MOUNT_B");
const bool kReportOnly = [] {
  const char* report = std::getenv("VORLI_MOUNTS_REPORT");
  return report && std::string(report) == "1";
}();

// The volume's brick, where the server keeps what the mounts wrote.
const fs::path kBrick = Mount("VORLI_MOUNT_BRICK");

// A path below mount A as mount B shows it.
fs::path OnB(const fs::path& onA) { return kMountB / onA.lexically_relative(kMountA); }

// A file below mount A as the server stores it: what every later reader gets once
// no cache stands between (the outcome of a case is judged from this; what each
// mount reads meanwhile is the case's own question).
std::string Stored(const fs::path& onA) {
  return process::Slurp(kBrick.empty() ? onA : kBrick / onA.lexically_relative(kMountA));
}

std::string Str(const sample::Bytes& b) { return std::string(b.begin(), b.end()); }

// What went wrong in a case: asserted on the documented options, counted and
// printed on the default ones.
class Faults {
 public:
  explicit Faults(std::string name) : name_(std::move(name)) {}
  ~Faults() {
    std::string counts;
    for (const auto& [what, n] : counts_) counts += (counts.empty() ? " " : ", ") + what + " " + std::to_string(n);
    std::printf("[ figures  ] %s%s:%s\n", name_.c_str(), kReportOnly ? " (default options)" : "",
                counts.empty() ? " nothing went wrong" : counts.c_str());
  }
  // `n` of `what` (0 when all went right), with the detail of the first.
  void Count(const std::string& what, long n, const std::string& detail = "") {
    if (n == 0) return;
    counts_[what] += n;
    if (!kReportOnly) ADD_FAILURE() << name_ << ": " << what << " " << n << (detail.empty() ? "" : ": ") << detail;
  }
  // A figure that is no fault, printed with the rest.
  void Note(const std::string& what, long n) { counts_[what] += n; }

 private:
  std::string name_;
  std::map<std::string, long> counts_;
};

// The lines of a transaction log, each split at its tabs.
std::vector<std::vector<std::string>> LogLines(const std::string& log) {
  std::vector<std::vector<std::string>> lines;
  std::stringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    if (fields.size() == 11) lines.push_back(fields);
  }
  return lines;
}

// The changes of the log whose balance before is not the balance the change
// before it left: each read a balance older than the lock it was made under.
int StaleChanges(const std::string& log, int startBalance) {
  int stale = 0;
  std::string last = std::to_string(startBalance);
  for (const auto& f : LogLines(log)) {
    if (f[3] != "deposit" && f[3] != "withdrawal") continue;
    if (f[7] != last) ++stale;
    last = f[8];
  }
  return stale;
}

class TwoMountsTest : public vorli_test::DoorTest {
 protected:
  TwoMountsTest() {
    if (!kMountA.empty()) tempParent_ = kMountA;
  }
  void SetUp() override {
    DoorTest::SetUp();
    if (kMountA.empty() || kMountB.empty()) GTEST_SKIP() << "run by tools/two-mounts.sh over two mounts";
  }

  // A door in a process of its own on node directory `nodeDos` (C:\BBS\...) with
  // drive C: on mount B when `onB`, started when the pipe `go` closes.
  pid_t StartDoor(const char* nodeDos, bool onB, const std::string& keys, const int go[2], unsigned delayMicros) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setenv("SLBBS", nodeDos, 1);
    if (onB) {
      setenv("VORLI_DRIVE_C", OnB(dir_).c_str(), 1);
      if (chdir(OnB(dir_ / "door").c_str()) != 0) _exit(101);
    }
    close(go[1]);
    char byte;
    if (read(go[0], &byte, 1) != 0) _exit(100);
    usleep(delayMicros);
    realPauses_ = true;
    pc::bios::ClearKeys();
    Type(keys);
    _exit(Run());
  }

  // Waits for each door, a minute at most (then it is killed); answers how many
  // did not end with exit code 0.
  static int Failed(const std::vector<pid_t>& doors) {
    int failed = 0;
    const auto deadline = process::Clock::now() + std::chrono::seconds(60);
    for (const pid_t pid : doors) {
      int status = 0;
      pid_t done = 0;
      while ((done = waitpid(pid, &status, WNOHANG)) == 0 && process::Clock::now() < deadline) usleep(2000);
      if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      if (done != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    return failed;
  }

  // The file as a fresh open through mount B reads it.
  sample::Bytes ReadOnB(const fs::path& onA) const {
    const std::string s = process::Slurp(OnB(onA));
    return sample::Bytes(s.begin(), s.end());
  }
};

// --- two doors on one account --------------------------------------------------

constexpr int16_t kTimeLeft = 60, kCallTime = 30;
constexpr size_t kCallTimeAt = 695, kTimeLeftAt = 12 + 218, kBalanceAt = 26, kWithdrawnAt = 31;

struct Race {
  const char* name;
  int16_t balance;
  std::string keysA, keysB;  // Alice on node 1 through mount A, and on node 2 through mount B
  int amountA, amountB;      // the minutes of each of the node's transactions
  int rounds;
};

void PrintTo(const Race& race, std::ostream* os) { *os << race.name; }

class RaceTest : public TwoMountsTest, public ::testing::WithParamInterface<Race> {
 protected:
  void Fresh(const Race& race) {
    config_.callTime = kCallTime;
    users_[0].timeLeft = kTimeLeft;
    config_.nodeNumber = 1;
    config_.userNumber = 1;
    MakeBbs();
    fs::create_directories(dir_ / "bbs/NODE2");
    config_.nodeNumber = 2;  // written through mount B, as the BBS on B's host writes it
    sample::WriteBytes(OnB(dir_ / "bbs/NODE2/CONFIG.SL2").string(), sample::ConfigBytes(config_));
    WriteDoorFile("VORLI.DAT", Str(AccountBytes("ALICE CALLER", race.balance)));
    fs::remove(dir_ / "door/VORLI.LOG");
  }
  static int CallTimeOf(const std::string& config) {
    return config.size() >= kCallTimeAt + 2
               ? common::GetInt16(reinterpret_cast<const uint8_t*>(config.data()), kCallTimeAt)
               : 0;
  }
};

// Whatever the order, the balance moves by exactly what the nodes' call times
// moved, every change starts from the balance the one before it left, and the
// daily maximum holds.
TEST_P(RaceTest, EveryMinuteAccountedForAcrossTheMounts) {
  const Race& race = GetParam();
  Faults faults(std::string("races: ") + race.name);
  std::mt19937 random(2468);
  long minted = 0, lost = 0;
  for (int round = 0; round < race.rounds; ++round) {
    Fresh(race);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const std::vector<pid_t> doors = {
        StartDoor("C:\\BBS", false, race.keysA + "Q", go, static_cast<unsigned>(random() % 3000)),
        StartDoor("C:\\BBS\\NODE2", true, race.keysB + "Q", go, static_cast<unsigned>(random() % 3000))};
    close(go[0]);
    close(go[1]);
    faults.Count("doors that failed", Failed(doors), "round " + std::to_string(round));

    const std::string account = Stored(dir_ / "door/VORLI.DAT");
    faults.Count("account files not of one record", account.size() != 34u, std::to_string(account.size()));
    if (account.size() < 34u) continue;
    const auto* a = reinterpret_cast<const uint8_t*>(account.data());
    const int balance = common::GetInt16(a, kBalanceAt), withdrawn = common::GetInt16(a, kWithdrawnAt);
    const int movedA = CallTimeOf(Stored(dir_ / "bbs/CONFIG.SL2")) - kCallTime;
    const int movedB = CallTimeOf(Stored(dir_ / "bbs/NODE2/CONFIG.SL2")) - kCallTime;
    const int error = (race.balance - balance) - (movedA + movedB);  // > 0: the account lost what no caller got
    (error > 0 ? lost : minted) += std::abs(error);
    faults.Count("rounds with minutes minted or lost", error != 0,
                 "round " + std::to_string(round) + ": balance " + std::to_string(balance) + ", call times moved " +
                     std::to_string(movedA) + " and " + std::to_string(movedB));
    // Every transaction has its line, and starts from the balance the one before it left.
    const std::string log = Stored(dir_ / "door/VORLI.LOG");
    const long lines = static_cast<long>(LogLines(log).size());
    const long transactions = std::abs(movedA) / race.amountA + std::abs(movedB) / race.amountB;
    faults.Count("log lines lost", std::max(0L, transactions - lines), log);
    faults.Count("changes that read a stale balance", StaleChanges(log, race.balance), log);
    // The caller's time left is what the node that wrote it last made of it: all
    // its own moves on top of what it read at its start, which was some part of
    // the other node's moves (each door carries its caller's time left on).
    const std::string users = Stored(dir_ / "bbs/data/USER.SL2");
    const int timeLeft = users.size() >= kTimeLeftAt + 2
                             ? common::GetInt16(reinterpret_cast<const uint8_t*>(users.data()), kTimeLeftAt)
                             : -1;
    const auto partOf = [](int part, int whole) {
      return whole >= 0 ? part >= 0 && part <= whole : part <= 0 && part >= whole;
    };
    faults.Count(
        "time left not made by either node's moves",
        !partOf(timeLeft - kTimeLeft - movedA, movedB) && !partOf(timeLeft - kTimeLeft - movedB, movedA),
        std::to_string(timeLeft) + " after moves of " + std::to_string(movedA) + " and " + std::to_string(movedB));
    faults.Count("daily maximum broken", withdrawn > 30);
    faults.Count("balance below 0", balance < 0);
  }
  faults.Note("rounds", race.rounds);
  faults.Count("minutes minted", minted);
  faults.Count("minutes lost", lost);
}

std::string Times(const std::string& keys, int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += keys;
  return all;
}

INSTANTIATE_TEST_SUITE_P(Races, RaceTest,
                         ::testing::Values(Race{"WithdrawTwiceFromOneBalance", 30, "W20\r0\r", "W20\r0\r", 20, 20, 6},
                                           Race{"DepositAgainstWithdrawal", 30, "D10\r0\r", "W25\r0\r", 10, 25, 6},
                                           Race{"TenDepositsEach", 0, Times("d1\r", 10), Times("d1\r", 10), 1, 1, 3}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- twelve callers creating the missing VORLI.DAT -----------------------------

class CreateTest : public TwoMountsTest {};

TEST_F(CreateTest, TwelveCallersCreatingTheMissingFileThroughBothMountsLoseNoAccount) {
  constexpr int kCallers = 12, kRounds = 4;
  Faults faults("twelve callers creating VORLI.DAT");
  users_.clear();
  for (int k = 1; k <= kCallers; ++k) users_.push_back({"Caller " + std::to_string(k), 10, 60});
  MakeBbs();
  for (int k = 1; k <= kCallers; ++k) {
    config_.nodeNumber = static_cast<uint16_t>(k);
    config_.userNumber = static_cast<uint32_t>(k);
    config_.nodeCount = kCallers;
    fs::create_directories(dir_ / "bbs" / ("NODE" + std::to_string(k)));
    // Through the mount of the node's door, as the BBS on its host writes it.
    const fs::path config = dir_ / "bbs" / ("NODE" + std::to_string(k)) / "CONFIG.SL2";
    sample::WriteBytes((k % 2 == 0 ? OnB(config) : config).string(), sample::ConfigBytes(config_));
  }
  std::vector<std::string> nodeNames;
  for (int k = 1; k <= kCallers; ++k) nodeNames.push_back("C:\\BBS\\NODE" + std::to_string(k));
  long lost = 0, twice = 0;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove(dir_ / "door/VORLI.DAT");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> doors;
    for (int k = 1; k <= kCallers; ++k)
      doors.push_back(StartDoor(nodeNames[static_cast<size_t>(k - 1)].c_str(), k % 2 == 0, "Q", go, 0));
    close(go[0]);
    close(go[1]);
    faults.Count("doors that failed", Failed(doors), "round " + std::to_string(round));
    const std::string dat = Stored(dir_ / "door/VORLI.DAT");
    std::multiset<std::string> names;
    for (size_t at = 0; at + 34 <= dat.size(); at += 34)
      names.insert(dat.substr(at + 1, static_cast<uint8_t>(dat[at])));
    for (int k = 1; k <= kCallers; ++k) {
      const size_t n = names.count("CALLER " + std::to_string(k));
      lost += n == 0;
      twice += n > 1;
    }
    faults.Count("trailing partial records", dat.size() % 34 != 0);
  }
  faults.Note("callers", static_cast<long>(kCallers) * kRounds);
  faults.Count("accounts lost", lost);
  faults.Count("accounts made twice", twice);
}

// --- a door killed mid-transaction ---------------------------------------------

class KilledDoorTest : public TwoMountsTest {};

TEST_F(KilledDoorTest, TheNextStartOnItsMountPutsBackWhatTheOtherMountThenReads) {
  Faults faults("door killed mid-transaction, undone at the next start on its mount");
  constexpr int kRounds = 3;
  users_[0].timeLeft = 30;
  for (int round = 0; round < kRounds; ++round) {
    MakeBbs();
    WriteDoorFile("VORLI.DAT", Str(AccountBytes("ALICE CALLER", 20)));
    fs::remove(dir_ / "door/VORLI.LOG");
    const sample::Bytes dat = ReadOnB(dir_ / "door/VORLI.DAT");  // read through B, as another node has
    const sample::Bytes users = ReadOnB(dir_ / "bbs/data/USER.SL2"), config = ReadOnB(dir_ / "bbs/CONFIG.SL2");

    // Killed through mount A right after the account record went out (the
    // journal's write, then VORLI.DAT's): then the user record, then the last.
    std::fflush(nullptr);
    const pid_t killed = fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
      faults_->Inject(pc::Fault{.op = pc::FileOp::kWrite, .nth = 2 + round, .kill = pc::Fault::Kill::kAfter});
      Type("D10\rQ");
      Run();
      _exit(0);
    }
    int status = 0;
    waitpid(killed, &status, 0);
    faults.Count("doors not killed", !WIFSIGNALED(status));
    faults.Count("journals not seen through the other mount", !fs::exists(OnB(dir_ / "door/VORL0001.JNL")));

    // The next start on node 1 through mount A, without a caller, as serve starts it.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t door = fork();
    ASSERT_GE(door, 0);
    if (door == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      unsetenv("VORLI_REMOTE");
      fs::current_path(dir_ / "door");
      execl(process::DoorProgram().c_str(), "vorli", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string transcript;
    process::DrainUntilEnd({out[0]}, {&transcript}, process::Clock::now() + std::chrono::seconds(30));
    waitpid(door, &status, 0);
    faults.Count("recovering starts that failed", !WIFEXITED(status) || WEXITSTATUS(status) != 0, transcript);
    faults.Count("undo not told",
                 transcript.find("An interrupted transaction on this node was undone.") == std::string::npos,
                 transcript);

    // Through mount B, as the other host's next door reads them.
    const sample::Bytes datB = ReadOnB(dir_ / "door/VORLI.DAT");
    faults.Count("stale reads of VORLI.DAT through the other mount", datB != dat);
    faults.Count("stale reads of USER.SL2 through the other mount", ReadOnB(dir_ / "bbs/data/USER.SL2") != users);
    faults.Count("stale reads of CONFIG.SL2 through the other mount", ReadOnB(dir_ / "bbs/CONFIG.SL2") != config);
    faults.Count("journals still seen through the other mount", fs::exists(OnB(dir_ / "door/VORL0001.JNL")));
    const std::string stored = Stored(dir_ / "door/VORLI.DAT");
    faults.Count("records not put back", stored != Str(dat));
    if (stored.size() >= 34) {
      const int balance = common::GetInt16(reinterpret_cast<const uint8_t*>(stored.data()), kBalanceAt);
      faults.Count("minutes minted", std::max(0, balance - 20));
      faults.Count("minutes lost", std::max(0, 20 - balance));
    }
  }
  faults.Note("kills", kRounds);
}

// --- serve on each mount -------------------------------------------------------

class ServeOnEachMountTest : public vorli_test::ServeTest {
 protected:
  ServeOnEachMountTest() {
    if (!kMountA.empty()) tempParent_ = kMountA;
  }
  void SetUp() override {
    vorli_test::ServeTest::SetUp();
    if (kMountA.empty() || kMountB.empty()) GTEST_SKIP() << "run by tools/two-mounts.sh over two mounts";
    vorli_test::GivePassword(bbs_, "Carol White", "carol's secret");
  }
  void TearDown() override {
    if (serverB_ > 0) {
      kill(serverB_, SIGTERM);
      int status = 0;
      const auto deadline = process::Clock::now() + kPatience;
      while (waitpid(serverB_, &status, WNOHANG) == 0 && process::Clock::now() < deadline) usleep(10000);
    }
    if (logB_ >= 0) close(logB_);
    vorli_test::ServeTest::TearDown();
  }
  void StartServerB(int nodes) {
    serverB_ = process::StartServe(OnB(bbs_), nodes, logB_);
    ASSERT_GT(serverB_, 0);
    std::string opening;
    const std::optional<uint16_t> port = process::ListeningPort(logB_, kPatience, opening);
    ASSERT_TRUE(port) << opening;
    portB_ = *port;
  }
  // The caller each node's CONFIG.SL2 names, through mount B.
  uint32_t UserOnNode(int node) const {
    const std::string config = process::Slurp(OnB(NodeDir(node)) / "CONFIG.SL2");
    return config.size() >= bbs::cfg::UserNumber + 4
               ? common::GetLong(reinterpret_cast<const uint8_t*>(config.data()), bbs::cfg::UserNumber)
               : 0;
  }
  pid_t serverB_ = -1;
  int logB_ = -1;
  uint16_t portB_ = 0;
};

// Three nodes, a server on each mount serving all three: callers through A
// and B take one node each; the same caller again through the other mount is
// refused as already on a node; once every node is taken, a caller through
// either mount finds every node busy.
TEST_F(ServeOnEachMountTest, TheNodeLocksHoldAcrossTheMounts) {
  Faults faults("serve on each mount, three nodes shared");
  StartServer(kSampleNodes);
  StartServerB(kSampleNodes);
  const int alice = Connect();
  LogOnToMenu(alice, "Alice Smith", vorli_test::kAlicePassword);
  const int bob = ConnectTo(portB_, "127.0.0.1");
  LogOnToMenu(bob, "Bob Jones", vorli_test::kBobPassword);

  const int aliceAgain = ConnectTo(portB_, "127.0.0.2");
  NameAndPassword(aliceAgain, "Alice Smith", vorli_test::kAlicePassword);
  const std::optional<std::string> refused = ReadToHangUp(aliceAgain);
  faults.Count("a caller let onto a second node through the other mount",
               !refused || refused->find("You are already on node") == std::string::npos,
               refused.value_or("no hang-up"));

  const int carol = ConnectTo(portB_, "127.0.0.3");
  LogOnToMenu(carol, "Carol White", "carol's secret");
  std::set<uint32_t> onNodes;
  for (int node = 1; node <= kSampleNodes; ++node) onNodes.insert(UserOnNode(node));
  faults.Count("callers not each on a node of their own", onNodes != std::set<uint32_t>{1, 2, 3},
               "user numbers on the nodes: " + std::to_string(UserOnNode(1)) + " " + std::to_string(UserOnNode(2)) +
                   " " + std::to_string(UserOnNode(3)));

  for (const bool throughB : {false, true}) {
    const int late = throughB ? ConnectTo(portB_, "127.0.0.4") : Connect("127.0.0.4");
    const std::optional<std::string> busy = ReadToHangUp(late);
    faults.Count("a caller given a busy node", !busy || busy->find("All nodes are busy") == std::string::npos,
                 busy.value_or("no hang-up"));
  }
  for (const int caller : {alice, bob, carol}) {
    Send(caller, "Q");
    faults.Count("calls that did not end", !ReadToHangUp(caller));
  }
}

// --- backup while the other mount appends --------------------------------------

class BackupTest : public TwoMountsTest {};

TEST_F(BackupTest, EveryCopyThroughOneMountIsWholeWhileTheOtherAppends) {
  constexpr int kCallers = 16;
  Faults faults("accounts backup through one mount while the other appends");
  users_.clear();
  for (int k = 1; k <= kCallers; ++k) users_.push_back({"Caller " + std::to_string(k), 10, 60});
  MakeBbs();
  for (int k = 1; k <= kCallers; ++k) {
    config_.nodeNumber = static_cast<uint16_t>(k);
    config_.userNumber = static_cast<uint32_t>(k);
    config_.nodeCount = kCallers;
    fs::create_directories(dir_ / "bbs" / ("NODE" + std::to_string(k)));
    sample::WriteBytes(OnB(dir_ / "bbs" / ("NODE" + std::to_string(k)) / "CONFIG.SL2").string(),
                       sample::ConfigBytes(config_));
  }
  // The callers one after another through mount B, each making an account and
  // logging it; each a door of its own, in one process that runs them in turn.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::fflush(nullptr);
  const pid_t appender = fork();
  ASSERT_GE(appender, 0);
  if (appender == 0) {
    int failed = 0;
    for (int k = 1; k <= kCallers; ++k) {
      int each[2];
      if (pipe(each) != 0) _exit(102);
      const std::string node = "C:\\BBS\\NODE" + std::to_string(k);
      const pid_t door = StartDoor(node.c_str(), true, "Q", each, 0);
      close(each[0]);
      close(each[1]);
      failed += Failed({door});
    }
    _exit(failed);
  }
  close(go[0]);
  close(go[1]);

  std::vector<std::pair<std::string, std::string>> copies;  // VORLI.DAT, VORLI.LOG
  int backupsFailed = 0, staleCopies = 0;
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(appender, &status, WNOHANG) == appender) {
      ended = true;
      break;
    }
    // What the server held before the backup started: the copy, taken under the
    // append lock, holds at least that.
    const size_t storedBefore = Stored(dir_ / "door/VORLI.DAT").size() / 34;
    const fs::path to = dir_ / ("copy" + std::to_string(i));
    const std::string command = process::HostProgram().string() + " accounts backup '" + (dir_ / "door").string() +
                                "' '" + to.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) ++backupsFailed;
    copies.emplace_back(process::Slurp(to / "VORLI.DAT"), process::Slurp(to / "VORLI.LOG"));
    staleCopies += copies.back().first.size() / 34 < storedBefore;
  }
  faults.Count("doors that failed", ended ? !WIFEXITED(status) || WEXITSTATUS(status) != 0 : Failed({appender}));
  faults.Count("copies older than the file when the backup started", staleCopies);
  faults.Count("backups that failed", backupsFailed);

  const std::string dat = Stored(dir_ / "door/VORLI.DAT"), log = Stored(dir_ / "door/VORLI.LOG");
  faults.Count("accounts missing at the end", kCallers - static_cast<long>(dat.size() / 34));
  int torn = 0;
  for (const auto& [copyDat, copyLog] : copies) {
    // A copy is the file as it stood at one moment: the first records and lines of the final ones.
    torn += copyDat.size() % 34 != 0 || dat.compare(0, copyDat.size(), copyDat) != 0 ||
            (!copyLog.empty() && !copyLog.ends_with("\r\n")) || log.compare(0, copyLog.size(), copyLog) != 0;
  }
  faults.Note("backups", static_cast<long>(copies.size()));
  faults.Count("copies not whole or not as the files stood", torn);
  EXPECT_GT(copies.size(), 1u) << "the backups ran while the other mount appended";
  EXPECT_TRUE(std::any_of(copies.begin(), copies.end(), [](const auto& c) { return c.first.size() >= 34; }))
      << "the backups copied accounts";
}

}  // namespace
