// The node host keeps time: the call's clock over injected times, and calls
// through `serve` under faketime at sixty times the speed (a minute a second), so
// that calls of minutes take seconds: the day's minutes at log-on, the clock
// counting down in the door, the door's deposits and withdrawals moving the end
// of the call, time up ending the door as a dropped carrier, and the ledger of a
// day of several callers on several nodes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bbs/config.h"
#include "common/record_fields.h"
#include "node/host/accounts.h"
#include "node/host/bbs_records.h"
#include "node/host/call_clock.h"
#include "node/host/days.h"
#include "node/host/levels.h"
#include "node/host/user_records.h"
#include "process_helpers.h"
#include "serve_fixture.h"

namespace {

namespace fs = std::filesystem;
using node::host::CallClock;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using vorli_test::ServeTest;

// ---------------------------------------------------------------------------
// The call's clock over injected times.

const CallClock::TimePoint kLogOn{std::chrono::hours(1000)};

struct ClockCase {
  const char* what;
  int16_t timeLeft, callMinutes;
  seconds doorStarts;  // after the log-on
  int16_t doorLeft;    // what the door wrote last
  seconds ended;       // after the log-on
  int endMinutes;      // when the time is up, after the log-on
  int used;
  int16_t left;
};

class CallClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(CallClockTest, TheMinutesGivenAreTheMinutesUsedPlusTheBankedPlusTheLeft) {
  const ClockCase& c = GetParam();
  CallClock clock(kLogOn, c.timeLeft, c.callMinutes);
  const CallClock::DoorTimes door = clock.DoorStarts(kLogOn + c.doorStarts);
  const int logonMinutes = static_cast<int>(std::chrono::duration_cast<minutes>(c.doorStarts).count());
  EXPECT_EQ(door.timeLeft, c.timeLeft - logonMinutes);
  EXPECT_EQ(door.callTime, c.callMinutes - logonMinutes);
  clock.DoorWrote(c.doorLeft);
  EXPECT_EQ(clock.End(), kLogOn + minutes(c.endMinutes));
  const CallClock::Account account = clock.Settle(kLogOn + c.ended, c.doorLeft);
  EXPECT_EQ(account.minutesUsed, c.used);
  EXPECT_EQ(account.timeLeft, c.left);
  const int banked = door.timeLeft - c.doorLeft;
  EXPECT_EQ(c.timeLeft, account.minutesUsed + banked + account.timeLeft) << "the ledger";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallClockTest,
    ::testing::Values(
        ClockCase{"a call of 10 minutes", 60, 60, seconds(20), 60, minutes(10) + seconds(30), 60, 10, 50},
        ClockCase{"a deposit of 20 brings the end nearer", 60, 60, seconds(20), 40, minutes(5), 40, 5, 35},
        ClockCase{"a withdrawal of 15 moves it away", 30, 30, seconds(20), 45, minutes(40), 45, 40, 5},
        ClockCase{"time up, the door a moment late", 30, 30, seconds(20), 30, minutes(30) + seconds(5), 30, 30, 0},
        ClockCase{"a call cut at 20 of 90", 90, 20, seconds(20), 90, minutes(21), 20, 20, 70},
        ClockCase{"two minutes in the log-on", 30, 30, minutes(2) + seconds(5), 28, minutes(10), 30, 10, 20},
        // The door is told 60 at its start; after 30 minutes in it the caller
        // banks all 60: what the clock had already spent is not used twice.
        ClockCase{"minutes banked that the clock had spent", 60, 60, seconds(0), 0, minutes(30), 0, 0, 0}),
    [](const auto& testCase) {
      std::string name = testCase.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// ---------------------------------------------------------------------------
// Calls through serve under faketime.

// The faked clock's start: serve's date is this day whatever the machine's, and a
// minute passes in a second. The library is preloaded the way the faketime command
// does it, with serve itself the process started (so that its exit code is the
// test's to see).
constexpr const char* kFakedStart = "@2026-12-26 10:00:00 x60";
const node::host::Date kToday{2026, 12, 26}, kYesterday{2026, 12, 25};

struct Caller {
  const char* name;
  uint32_t number;
  const char* password;
};
const Caller kAlice{"Alice Smith", 1, vorli_test::kAlicePassword};
const Caller kBob{"Bob Jones", 2, vorli_test::kBobPassword};
const Caller kCarol{"Carol White", 3, "carol's own"};

class TimeKeepingTest : public ServeTest {
 protected:
  void SetUp() override {
    ServeTest::SetUp();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime would have to come before faketime's preloaded library";
#endif
    faked_ = vorli_test::process::FakedClock(kFakedStart);
    if (faked_.empty()) GTEST_SKIP() << "faketime is not installed";
    vorli_test::GivePassword(bbs_, kCarol.name, kCarol.password);
    node::host::UseBbsDirectory(bbs_);
    users_ = bbs_ / "DATA" / "USER.SL2";
    days_ = bbs_ / "DATA" / node::host::kDaysFileName;
  }

  // serve on the dated host program under faketime; the door it starts keeps the
  // faked clock. Generous log-on and idle times: at sixty times the speed they pass quickly.
  void StartTimedServer(int nodes) {
    StartServer(nodes, {"--logon-seconds", "36000", "--idle-minutes", "600"}, vorli_test::process::DatedHostProgram(),
                faked_);
  }

  // The caller's time left and day entry, as the host finds them at log-on.
  void SetDay(const Caller& c, int16_t timeLeft, const node::host::Date& date, int used) {
    node::host::ChangeUser(users_, c.number, [&](node::host::UserEntry& u) { u.timeLeft = timeLeft; });
    node::host::UpdateDay(days_, c.name, [&](const auto&) { return node::host::DayEntry{"", date, used}; });
  }
  int16_t TimeLeft(const Caller& c) const { return node::host::ReadCaller(users_, c.number).timeLeft; }
  int MinutesUsed(const Caller& c) const {
    const node::host::DayTable table = node::host::LoadDays(days_);
    const node::host::DayEntry* e = table.Find(c.name);
    return e ? e->minutesUsed : -1;
  }
  int16_t CallTime(int node) const {
    const std::string config = Config(node);
    return common::GetInt16(reinterpret_cast<const uint8_t*>(config.data()), bbs::cfg::CallTime);
  }
  // Every caller's balance, by upper-cased name.
  std::map<std::string, long> Balances() const {
    node::host::AccountsRequest list;
    list.command = "list";
    list.dir = bbs_;
    list.format = node::host::ListFormat::kCsv;
    std::ostringstream out;
    std::map<std::string, long> balances;
    if (!fs::exists(bbs_ / "DOOR" / "VORLI.DAT")) return balances;
    EXPECT_EQ(node::host::RunAccounts(list, out), 0);
    std::istringstream lines(out.str());
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::vector<std::string> fields;
      std::stringstream row(line);
      for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
      if (fields.size() < 3) continue;
      std::string name = fields[1];
      std::erase(name, '"');
      for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      balances[name] = std::stol(fields[2]);
    }
    return balances;
  }

  // A call up to the teller menu, once the server has no call of before left:
  // a call ends a moment after its goodbye, and its node is free only then.
  int CallToMenu(const Caller& c) {
    const auto deadline = vorli_test::process::Clock::now() + kPatience;
    while (vorli_test::process::ChildrenOf(server_).size() > calls_ && vorli_test::process::Clock::now() < deadline)
      usleep(20000);
    const int fd = Connect();
    LogOnToMenu(fd, c.name, c.password);
    ++calls_;
    return fd;
  }
  // The call on `fd` is over (the host hung up).
  void Ended() { --calls_; }
  void Deposit(int fd, int amount) { Transaction(fd, "d", amount); }
  void Withdraw(int fd, int amount) { Transaction(fd, "w", amount); }
  void Transaction(int fd, const char* key, int amount) {
    Send(fd, key);
    ReadUntil(fd, "Amount (0 to Quit): ");
    Send(fd, std::to_string(amount) + "\r");
    ReadUntil(fd, "Transfer Time");
  }
  // The caller drops the line (the door sees its carrier go); everything the
  // host still says, once it has settled the call and hung up.
  std::string DropLine(int fd) {
    shutdown(fd, SHUT_WR);
    const std::optional<std::string> rest = ReadToHangUp(fd);
    EXPECT_TRUE(rest) << "the host hangs up";
    Ended();
    return rest.value_or("");
  }
  // Waits while the caller keeps the line, for the host to end the call.
  std::string WaitForTimeUp(int fd) {
    const std::optional<std::string> rest = ReadToHangUp(fd);
    EXPECT_TRUE(rest) << "the host hangs up";
    Ended();
    return rest.value_or("");
  }
  // Whether `pid` is one of the server's processes.
  bool Below(pid_t pid) const {
    const auto parents = vorli_test::process::ProcessParents();
    for (int up = 0; up < 8 && pid > 1; ++up) {
      const auto found = std::find_if(parents.begin(), parents.end(), [&](const auto& p) { return p.first == pid; });
      if (found == parents.end()) return false;
      pid = found->second;
      if (pid == server_) return true;
    }
    return false;
  }
  // The door on node `node`, found by its BBS directory among this test's processes.
  pid_t DoorOn(int node) const {
    const std::string wanted = std::string("SLBBS=C:\\NODE") + std::to_string(node);
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream comm(entry.path() / "comm");
      std::string name;
      if (!std::getline(comm, name) || name != "vorli") continue;
      std::ifstream environ(entry.path() / "environ");
      const std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
      if (env.find(wanted + '\0') != std::string::npos && Below(std::stoi(pid))) return std::stoi(pid);
    }
    return -1;
  }

  fs::path users_, days_;
  std::vector<std::string> faked_;  // the environment of a faked clock
  size_t calls_ = 0;                // calls of this test the server has not ended
};

// Alice keeps the line for about three minutes of the faked clock (three seconds):
// the door was told her day's minutes, and after it those minutes are used.
TEST_F(TimeKeepingTest, ACallOfMinutesUsesThoseMinutes) {
  StartTimedServer(1);
  const int fd = CallToMenu(kAlice);
  EXPECT_EQ(CallTime(1), 60) << "the door starts with the day's minutes";
  const auto start = vorli_test::process::Clock::now();
  while (vorli_test::process::Clock::now() - start < seconds(3)) usleep(50000);
  const std::string rest = DropLine(fd);
  const int used = MinutesUsed(kAlice);
  EXPECT_GE(used, 3);
  EXPECT_LE(used, 5) << "a little slack for a busy machine";
  EXPECT_EQ(TimeLeft(kAlice), 60 - used);
  EXPECT_NE(rest.find("You have " + std::to_string(60 - used) + " minutes left. Goodbye."), std::string::npos) << rest;
  EXPECT_EQ(rest.find("Your time is up."), std::string::npos) << rest;
}

struct DayCase {
  const char* what;
  bool yesterday;    // the last call was yesterday (else today)
  int16_t timeLeft;  // on file before the call
  int16_t callTime;  // the door is told
};

class NewDayTest : public TimeKeepingTest, public ::testing::WithParamInterface<DayCase> {};

// A new date gives the level's minutes per day; on the same date the caller has
// what is left; Bob's level cuts one call at 60 of his 90.
TEST_P(NewDayTest, TheDoorIsToldTheMinutesOfTheDay) {
  const DayCase& c = GetParam();
  SetDay(kAlice, c.timeLeft, c.yesterday ? kYesterday : kToday, 60 - c.timeLeft);
  SetDay(kBob, 7, kYesterday, 90);
  StartTimedServer(2);
  const int alice = CallToMenu(kAlice);
  EXPECT_EQ(CallTime(1), c.callTime);
  const int bob = CallToMenu(kBob);
  EXPECT_EQ(CallTime(2), 60) << "90 a day, at most 60 a call";
  DropLine(alice);
  DropLine(bob);
  EXPECT_EQ(TimeLeft(kAlice) + MinutesUsed(kAlice), 60) << "the day's minutes, all accounted";
  EXPECT_EQ(TimeLeft(kBob) + MinutesUsed(kBob), 90);
}

INSTANTIATE_TEST_SUITE_P(Days, NewDayTest,
                         ::testing::Values(DayCase{"NewDate", true, 5, 60}, DayCase{"SameDate", false, 25, 25}),
                         [](const auto& testCase) { return std::string(testCase.param.what); });

// A caller with no minutes left today hears so in one line and is hung up before
// a node is taken: the node's call is not written. Bob still logs on after.
TEST_F(TimeKeepingTest, ACallerWithNoMinutesLeftIsRefusedBeforeANodeIsTaken) {
  SetDay(kAlice, 0, kToday, 60);
  StartTimedServer(1);
  const std::string before = Config(1);
  const int fd = Connect();
  ReadUntil(fd, "Name: ");
  Send(fd, std::string(kAlice.name) + "\r\n");
  ReadUntil(fd, "Password: ");
  Send(fd, std::string(kAlice.password) + "\r\n");
  const std::optional<std::string> rest = ReadToHangUp(fd);
  ASSERT_TRUE(rest);
  EXPECT_NE(rest->find(std::string("\r\n") + node::host::kNoMinutesLeft + "\r\n"), std::string::npos) << *rest;
  EXPECT_EQ(rest->find("ANSI graphics"), std::string::npos) << *rest;
  EXPECT_EQ(Config(1), before) << "no node was taken";
  EXPECT_EQ(TimeLeft(kAlice), 0);
  const int bob = CallToMenu(kBob);
  EXPECT_EQ(CallTime(1), 60);
  DropLine(bob);
}

// Alice, in a call on node 1, logs on again from a second line and takes a faked
// minute and a half over its questions, while her call deposits: the second
// log-on is refused after the password, before it writes anything of hers (its
// day's start, its time left would be written over her call's), and her day's
// minutes stay accounted for.
TEST_F(TimeKeepingTest, ACallerAlreadyOnANodeIsRefusedBeforeAnythingOfTheSecondCallIsWritten) {
  SetDay(kAlice, 60, kToday, 0);
  StartTimedServer(2);
  const std::map<std::string, long> before = Balances();
  const int alice = CallToMenu(kAlice);
  const int again = Connect();
  NameAndPassword(again, kAlice.name, kAlice.password);
  // A log-on that would still ask its questions gets its answers, all but the last.
  std::string told = ReadUpTo(again, "\x1B[6n");
  if (told.ends_with("\x1B[6n")) {
    Send(again, "\x1B[5;3R");
    told += ReadUpTo(again, "(Y/N)? ");
    Send(again, "Y");
    told += ReadUpTo(again, "(Y/N)? ");
  }
  Deposit(alice, 5);
  const auto start = vorli_test::process::Clock::now();
  while (vorli_test::process::Clock::now() - start < milliseconds(1500)) usleep(50000);
  if (told.ends_with("(Y/N)? ")) Send(again, "N");
  const std::optional<std::string> rest = ReadToHangUp(again);
  ASSERT_TRUE(rest);
  told += *rest;
  EXPECT_NE(told.find("You are already on node 1."), std::string::npos) << told;
  EXPECT_EQ(told.find("ANSI graphics"), std::string::npos) << "refused before the questions: " << told;
  EXPECT_EQ(TimeLeft(kAlice), 55) << "her call's deposit, not the second log-on's reading";
  DropLine(alice);
  const long banked = Balances()["ALICE SMITH"] - (before.count("ALICE SMITH") ? before.at("ALICE SMITH") : 0);
  EXPECT_EQ(banked, 5);
  EXPECT_EQ(MinutesUsed(kAlice) + banked + TimeLeft(kAlice), 60);
}

// The levels file is read at start: a wrong line stops serve with one line that
// names the file and the line (exit 2); without the file serve says once that it
// keeps no time, and the call's time is the user record's as it is.
TEST_F(TimeKeepingTest, ServeReadsTheLevelsFileAtStart) {
  const fs::path levels = bbs_ / "DATA" / node::host::kLevelsFileName;
  std::ofstream(levels) << "10 60\n20 ninety\n";
  const vorli_test::process::Finished wrong = vorli_test::process::RunProgram(
      vorli_test::process::HostProgram(), {"serve", "--bbs", bbs_.string(), "--listen", "127.0.0.1:0"}, dir_);
  EXPECT_EQ(wrong.code, 2);
  EXPECT_NE(wrong.err.find(levels.string() + " line 2: "), std::string::npos) << wrong.err;
  EXPECT_EQ(std::count(wrong.err.begin(), wrong.err.end(), '\n'), 1) << wrong.err;
  EXPECT_EQ(wrong.err.find("listening"), std::string::npos) << wrong.err;

  fs::remove(levels);
  SetDay(kBob, 45, kYesterday, 0);
  StartTimedServer(1);
  const std::string said = LogUpTo("keeps no time");
  EXPECT_NE(said.find("no levels file " + levels.string() + ": the host keeps no time"), std::string::npos) << said;
  const int bob = CallToMenu(kBob);
  EXPECT_EQ(CallTime(1), 45) << "the user record's time, no day's minutes";
  const auto start = vorli_test::process::Clock::now();
  while (vorli_test::process::Clock::now() - start < seconds(2)) usleep(50000);
  const std::string rest = DropLine(bob);
  EXPECT_NE(rest.find("You have 45 minutes left."), std::string::npos) << "no minute counted: " << rest;
}

// The demo's local caller: her last minute runs out at the teller menu, the door
// is hung up and the minute is used.
TEST_F(TimeKeepingTest, TheDemosCallerRunsOutOfTimeToo) {
  SetDay(kAlice, 1, kToday, 59);
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const fs::path program = vorli_test::process::DatedHostProgram();
  const pid_t demo = fork();
  if (demo == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    for (const std::string& setting : faked_) putenv(const_cast<char*>(setting.c_str()));
    execl(program.c_str(), "vorli-node", "demo", bbs_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  const std::string shown = vorli_test::process::ReadUpTo(out[0], "minutes left.", kPatience);
  close(in[1]);  // kept open until now: no key for the door
  close(out[0]);
  int status = 0;
  waitpid(demo, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the door ended orderly: " << status;
  EXPECT_NE(shown.find("Your time is up.\nAlice Smith has 0 minutes left."), std::string::npos) << shown;
  EXPECT_EQ(TimeLeft(kAlice), 0);
  EXPECT_EQ(MinutesUsed(kAlice), 60);
}

// The ledger's figures as the host keeps them: the levels, days and accounts.
TEST_F(TimeKeepingTest, TheBalancesAreReadFromTheAccountFile) {
  StartTimedServer(1);
  const int fd = CallToMenu(kAlice);
  Deposit(fd, 5);
  DropLine(fd);
  EXPECT_EQ(Balances()["ALICE SMITH"], 5);
}

// A deposit of 3 of Alice's 4 minutes brings the end to the first minute; the
// door is hung up as by a dropped carrier (it ends orderly, exit code 0), and the
// account, the time left and the call time agree.
TEST_F(TimeKeepingTest, ADepositBringsTheEndNearerAndTimeUpEndsTheDoorAsADroppedCarrier) {
  SetDay(kAlice, 4, kToday, 56);
  StartTimedServer(1);
  const int fd = CallToMenu(kAlice);
  EXPECT_EQ(CallTime(1), 4);
  Deposit(fd, 3);
  const std::string rest = WaitForTimeUp(fd);
  EXPECT_NE(rest.find("\r\nYour time is up.\r\n"), std::string::npos) << rest;
  EXPECT_NE(rest.find("You have 0 minutes left. Goodbye."), std::string::npos) << rest;
  EXPECT_EQ(TimeLeft(kAlice), 0);
  EXPECT_EQ(CallTime(1), 1) << "the door's last call time: 4 less the deposit";
  EXPECT_EQ(Balances()["ALICE SMITH"], 3);
  EXPECT_EQ(MinutesUsed(kAlice), 56 + 1);
  const std::string log = LogUpTo("minutes used");
  EXPECT_NE(log.find("door exit code 0 (time up: hung up)"), std::string::npos) << log;
}

// With 2 minutes left Alice withdraws 3 she banked before: the call goes on past
// its old end, and what she keeps is what the withdrawal gave less the minutes used.
TEST_F(TimeKeepingTest, AWithdrawalMovesTheEndAway) {
  SetDay(kAlice, 6, kToday, 54);
  StartTimedServer(1);
  int fd = CallToMenu(kAlice);
  Deposit(fd, 4);  // 2 left: the end within the next two minutes
  DropLine(fd);
  const int usedBefore = MinutesUsed(kAlice);
  const int16_t left = TimeLeft(kAlice);
  ASSERT_GE(left, 1);
  fd = CallToMenu(kAlice);
  Withdraw(fd, 4);
  const auto start = vorli_test::process::Clock::now();
  while (vorli_test::process::Clock::now() - start < seconds(3)) usleep(50000);
  const std::string rest = DropLine(fd);
  EXPECT_EQ(rest.find("Your time is up."), std::string::npos) << "past the old end: " << rest;
  const int used = MinutesUsed(kAlice) - usedBefore;
  EXPECT_GE(used, 3);
  EXPECT_EQ(TimeLeft(kAlice), left + 4 - used);
  EXPECT_EQ(Balances()["ALICE SMITH"], 0);
}

// A scripted day on three nodes: deposits and withdrawals, callers who hang up, a
// door killed, time up. For every caller the minutes the day gave are the minutes
// used, plus what the account gained, plus the minutes left.
TEST_F(TimeKeepingTest, TheLedgerOfADayBalancesForEveryCaller) {
  for (const Caller* c : {&kAlice, &kBob, &kCarol}) SetDay(*c, 1, kYesterday, 30);
  const std::map<std::string, int> perDay{{"ALICE SMITH", 60}, {"BOB JONES", 90}, {"CAROL WHITE", 120}};
  StartTimedServer(3);
  const std::map<std::string, long> before = Balances();

  // Three callers at once.
  const int alice = CallToMenu(kAlice);
  const int bob = CallToMenu(kBob);
  const int carol = CallToMenu(kCarol);
  Deposit(alice, 10);
  Withdraw(alice, 4);
  Deposit(bob, 20);
  Deposit(carol, 118);  // two minutes left: her time runs out on this call
  DropLine(alice);
  const pid_t bobsDoor = DoorOn(2);
  ASSERT_GT(bobsDoor, 0);
  kill(bobsDoor, SIGKILL);
  const std::string bobRest = WaitForTimeUp(bob);
  EXPECT_NE(bobRest.find("minutes left. Goodbye."), std::string::npos) << bobRest;
  const std::string carolRest = WaitForTimeUp(carol);
  EXPECT_NE(carolRest.find("Your time is up."), std::string::npos) << carolRest;

  // Second calls: Alice banks all but a minute and runs out; Bob hangs up at once.
  const int16_t aliceLeft = TimeLeft(kAlice);
  ASSERT_GT(aliceLeft, 2);
  const int alice2 = CallToMenu(kAlice);
  Deposit(alice2, std::min(aliceLeft - 1, 60 - 6));
  const std::string aliceRest = WaitForTimeUp(alice2);
  EXPECT_NE(aliceRest.find("Your time is up."), std::string::npos) << aliceRest;
  const int bob2 = CallToMenu(kBob);
  Withdraw(bob2, 5);
  DropLine(bob2);

  const std::map<std::string, long> after = Balances();
  for (const Caller* c : {&kAlice, &kBob, &kCarol}) {
    std::string key = c->name;
    for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const long banked = after.count(key) ? after.at(key) : 0;
    const long was = before.count(key) ? before.at(key) : 0;
    SCOPED_TRACE(key);
    EXPECT_EQ(perDay.at(key), MinutesUsed(*c) + (banked - was) + TimeLeft(*c));
  }
  EXPECT_EQ(TimeLeft(kCarol), 0);
  EXPECT_EQ(MinutesUsed(kCarol), 2) << "her two minutes after the deposit";
  EXPECT_EQ(Balances()["CAROL WHITE"], 118);
}

}  // namespace
