// VORLI.LOG: a line for every change, each field as the change made it; whole
// lines from eight nodes at once; a log that cannot be written costs a line on
// the local screen and nothing of the transaction.
#include "teller/transaction_log.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "door_fixture.h"
#include "pc/bios.h"
#include "pc/screen.h"

namespace {

using vorli_test::AccountBytes;
using Fields = std::vector<std::string>;

std::string Text(const sample::Bytes& b) { return std::string(b.begin(), b.end()); }

// The log's lines, each split at its tabs; every line must end in CR LF.
std::vector<Fields> LogLines(const std::string& log) {
  std::vector<Fields> lines;
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = log.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without its end: " << log.substr(at);
      break;
    }
    Fields f;
    std::stringstream line(log.substr(at, end - at));
    for (std::string field; std::getline(line, field, '\t');) f.push_back(field);
    if (log[end - 1] == '\t') f.push_back("");
    lines.push_back(f);
    at = end + 2;
  }
  return lines;
}

// Everything but the time stamp, which must be an ISO date and time.
Fields WithoutTime(Fields f) {
  EXPECT_TRUE(std::regex_match(f.at(0), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << f.at(0);
  f.erase(f.begin());
  return f;
}

class TransactionLogTest : public vorli_test::DoorTest {
 protected:
  std::vector<Fields> Lines() const { return LogLines(DoorFile("VORLI.LOG")); }
};

TEST_F(TransactionLogTest, NewAccountDepositAndWithdrawalEachGetTheirLine) {
  MakeBbs();  // Alice Caller, level 10 (maximum balance 60, 30 a day), 60 minutes left
  Type("d10\rw4\rd0\rq");
  EXPECT_EQ(Run(), 0);
  const std::vector<Fields> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);  // a deposit of nothing is no change
  // node, caller, event, account, name, amount, balance before/after, time left before/after
  EXPECT_EQ(WithoutTime(lines[0]), (Fields{"1", "ALICE CALLER", "new", "1", "ALICE CALLER", "", "0", "0", "", ""}));
  EXPECT_EQ(WithoutTime(lines[1]),
            (Fields{"1", "ALICE CALLER", "deposit", "1", "ALICE CALLER", "10", "0", "10", "60", "50"}));
  EXPECT_EQ(WithoutTime(lines[2]),
            (Fields{"1", "ALICE CALLER", "withdrawal", "1", "ALICE CALLER", "4", "10", "6", "50", "54"}));
}

TEST_F(TransactionLogTest, ARevivedAccountShowsTheBalanceItLost) {
  MakeBbs();
  WriteDoorFile("VORLI.DAT", Text(AccountBytes("BOB", 3)) + Text(AccountBytes("alice caller", 7, {}, 0, true)));
  Type("q");
  EXPECT_EQ(Run(), 0);
  const std::vector<Fields> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(WithoutTime(lines[0]), (Fields{"1", "ALICE CALLER", "revived", "2", "ALICE CALLER", "", "7", "0", "", ""}));
}

TEST_F(TransactionLogTest, TheSystemOperatorsEditAndDeleteCarryTheirName) {
  config_.userNumber = 2;  // Sam Sysop
  MakeBbs();
  WriteDoorFile("VORLI.DAT", Text(AccountBytes("BOB", 5)) + Text(AccountBytes("CAROL", 9)));
  Type("eBOB\ry\r7\rdCAROL\ry\rq");
  EXPECT_EQ(Run(), 0);
  const std::vector<Fields> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(WithoutTime(lines[0]), (Fields{"1", "Sam Sysop", "edit", "1", "BOB", "", "5", "7", "", ""}));
  EXPECT_EQ(WithoutTime(lines[1]), (Fields{"1", "Sam Sysop", "delete", "2", "CAROL", "", "9", "9", "", ""}));
}

// Every character written to the local screen, in order.
struct ScreenWrites : pc::ScreenObserver {
  void CellWritten(pc::Position, pc::Cell cell) override { text += static_cast<char>(cell.ch); }
  std::string text;
};

TEST_F(TransactionLogTest, ALogThatCannotBeWrittenLeavesTheTransactionDone) {
  ScreenWrites writes;
  pc::TheScreen().AddObserver(&writes);
  MakeBbs();
  WriteDoorFile("VORLI.DAT", Text(AccountBytes("ALICE CALLER", 0)));
  std::filesystem::create_directory(dir_ / "door/VORLI.LOG");  // no file can be opened by that name
  Type("d10\rq");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(DoorFile("VORLI.DAT"), Text(AccountBytes("ALICE CALLER", 10)));
  std::vector<sample::User> users = users_;
  users[0].timeLeft = 50;
  EXPECT_EQ(DataFile("USER.SL2"), sample::UserFileBytes(users));
  pc::TheScreen().RemoveObserver(&writes);
  EXPECT_NE(writes.text.find("Could not write VORLI.LOG."), std::string::npos);
  EXPECT_EQ(mirrored_.find("Could not write VORLI.LOG."), std::string::npos);  // the caller never sees it
}

TEST(LogLineTest, ControlCharactersInANameCannotMakeFields) {
  const teller::LogEntry entry = teller::AccountChange(teller::LogEvent::kEdit, 3, "EVE\tX\r\n", 1, 2);
  const std::string line = teller::LogLine(entry, {2026, 12, 22, 2}, {9, 5, 7, 0}, 12, "SAM\tSYSOP");
  EXPECT_EQ(line, "2026-12-22T09:05:07\t12\tSAM?SYSOP\tedit\t3\tEVE?X??\t\t1\t2\t\t\r\n");
}

// Eight nodes, Alice on each, five deposits of a minute each, all at once: forty
// whole lines, each deposit's balance one more than the one before it.
class EightNodesTest : public vorli_test::DoorTest {};

TEST_F(EightNodesTest, LinesNeverRunIntoEachOther) {
  constexpr int kNodes = 8, kDeposits = 5;
  config_.nodeCount = kNodes;
  MakeBbs();
  for (int node = 2; node <= kNodes; ++node) {
    std::filesystem::create_directories(dir_ / ("bbs/NODE" + std::to_string(node)));
    config_.nodeNumber = static_cast<uint16_t>(node);
    WriteBbsFile("NODE" + std::to_string(node) + "/CONFIG.SL2", sample::ConfigBytes(config_));
  }
  WriteDoorFile("VORLI.DAT", Text(AccountBytes("ALICE CALLER", 0)));
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> doors;
  for (int node = 1; node <= kNodes; ++node) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("SLBBS", node == 1 ? "C:\\BBS" : ("C:\\BBS\\NODE" + std::to_string(node)).c_str(), 1);
      close(go[1]);
      char byte;
      if (read(go[0], &byte, 1) != 0) _exit(100);
      realPauses_ = true;
      pc::bios::ClearKeys();
      std::string keys;
      for (int i = 0; i < kDeposits; ++i) keys += "d1\r";
      Type(keys + "q");
      _exit(Run());
    }
    doors.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : doors) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<int> after;
  for (const Fields& f : LogLines(DoorFile("VORLI.LOG"))) {
    ASSERT_EQ(f.size(), 11u);
    ASSERT_EQ(f[3], "deposit");
    EXPECT_EQ(f[6], "1");
    EXPECT_EQ(std::stoi(f[8]), std::stoi(f[7]) + 1);
    after.push_back(std::stoi(f[8]));
  }
  std::sort(after.begin(), after.end());
  ASSERT_EQ(after.size(), size_t{kNodes * kDeposits});
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], static_cast<int>(i) + 1);
}

}  // namespace
