// Every minute accounted for: a text deposit and a text withdrawal with each file
// call in turn failing in each way that fits it, or the process killed right
// before or after it; then the door started again on the node. The account, the
// caller's user record and the node's configuration are all as before or all as
// after, and every other file is as it was.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "door_fixture.h"
#include "pc/dos.h"

namespace {

using pc::Fault;
using pc::FileOp;
using vorli_test::AccountBytes;

std::string Text(const sample::Bytes& b) { return std::string(b.begin(), b.end()); }

struct Images {
  std::string account, user, config, nodes, alias;
  bool operator==(const Images&) const = default;
};

class ConservationTest : public vorli_test::DoorTest {
 protected:
  // Alice, 30 minutes left, 20 in her account (maximum 60, 30 a day).
  void Fresh() {
    users_[0].timeLeft = 30;
    MakeBbs();
    WriteDoorFile("VORLI.DAT", Text(AccountBytes("ALICE CALLER", 20)));
    std::remove((dir_ / "door/VORL0001.JNL").c_str());
  }
  Images Now() const {
    return {DoorFile("VORLI.DAT"), Text(DataFile("USER.SL2")), Text(BbsFile("CONFIG.SL2")), Text(DataFile("NODES.SL2")),
            Text(DataFile("ALIAS.SL2"))};
  }
  // The transaction's keys, then Quit.
  void RunTransaction(const std::string& keys) {
    pc::bios::ClearKeys();  // nothing left over from a run that stopped early
    Type(keys + "Q");
    Run();
  }
  // The door started again on the node, the caller quitting at once.
  void RunAgain() {
    faults_->Clear();
    pc::bios::ClearKeys();
    Type("Q");
    Run();
  }
  // Counts of every kind of file call in a run without faults.
  std::vector<int> CallsOfARun(const std::string& keys) {
    Fresh();
    faults_ = std::make_unique<pc::FaultyFileSystem>(*host_);
    pc::dos::SetFileSystem(faults_.get());
    RunTransaction(keys);
    std::vector<int> calls;
    for (int op = 0; op < static_cast<int>(FileOp::kCount); ++op) calls.push_back(faults_->Calls(FileOp(op)));
    return calls;
  }
  std::string Verdict(const Images& before, const Images& after) const {
    const Images now = Now();
    if (now == before || now == after) return "";
    return std::string("account ") +
           (now.account == before.account  ? "before"
            : now.account == after.account ? "after"
                                           : "other") +
           ", user " +
           (now.user == before.user  ? "before"
            : now.user == after.user ? "after"
                                     : "other") +
           ", config " +
           (now.config == before.config  ? "before"
            : now.config == after.config ? "after"
                                         : "other");
  }
};

struct Sweep {
  const char* name;
  std::string keys;
};

class FaultSweepTest : public ConservationTest, public ::testing::WithParamInterface<Sweep> {};

// The faults that fit a kind of call: a DOS error everywhere; a short transfer for
// reads and writes; a lock that never frees.
std::vector<Fault> FaultsFor(FileOp op, int nth) {
  std::vector<Fault> faults{Fault{.op = op, .code = 5, .nth = nth}};
  if (op == FileOp::kRead || op == FileOp::kWrite) faults.push_back(Fault{.op = op, .shortCount = 1, .nth = nth});
  if (op == FileOp::kLock) faults.push_back(Fault{.op = op, .code = 33, .nth = nth, .times = 0});
  return faults;
}

TEST_P(FaultSweepTest, EveryFaultLeavesAllBeforeOrAllAfter) {
  const std::vector<int> calls = CallsOfARun(GetParam().keys);
  const Images after = Now();
  Fresh();
  const Images before = Now();
  ASSERT_NE(before.account, after.account);
  ASSERT_NE(before.user, after.user);
  ASSERT_NE(before.config, after.config);

  int points = 0, failures = 0;
  for (int op = 0; op < static_cast<int>(FileOp::kCount); ++op) {
    for (int nth = 1; nth <= calls[static_cast<size_t>(op)]; ++nth) {
      for (const Fault& fault : FaultsFor(FileOp(op), nth)) {
        Fresh();
        faults_->Clear();
        faults_->Inject(fault);
        RunTransaction(GetParam().keys);
        // An orderly failure puts back what it wrote before it stops; only when that
        // fails too is the journal left for the next start.
        const bool journalLeft = std::filesystem::exists(dir_ / "door/VORL0001.JNL");
        const std::string stopped = journalLeft ? "" : Verdict(before, after);
        RunAgain();
        ++points;
        const std::string restarted = Verdict(before, after);
        failures += !stopped.empty() || !restarted.empty();
        EXPECT_EQ(stopped, "") << "at the stop: op " << op << " call " << nth << " code " << fault.code << " short "
                               << fault.shortCount;
        EXPECT_EQ(restarted, "") << "after the next start: op " << op << " call " << nth << " code " << fault.code
                                 << " short " << fault.shortCount;
      }
    }
  }
  std::printf("[ figures  ] %s: %d fault points, %d of them minted or lost minutes\n", GetParam().name, points,
              failures);
}

class KillSweepTest : public ConservationTest, public ::testing::WithParamInterface<Sweep> {};

TEST_P(KillSweepTest, AKilledDoorIsFinishedByTheNextStart) {
  const std::vector<int> calls = CallsOfARun(GetParam().keys);
  const Images after = Now();
  Fresh();
  const Images before = Now();

  int points = 0, failures = 0;
  for (int op = 0; op < static_cast<int>(FileOp::kCount); ++op) {
    for (int nth = 1; nth <= calls[static_cast<size_t>(op)]; ++nth) {
      for (const Fault::Kill kill : {Fault::Kill::kBefore, Fault::Kill::kAfter}) {
        Fresh();
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          faults_->Clear();
          faults_->Inject(Fault{.op = FileOp(op), .nth = nth, .kill = kill});
          RunTransaction(GetParam().keys);
          _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        RunAgain();
        ++points;
        const std::string restarted = Verdict(before, after);
        failures += !restarted.empty();
        EXPECT_EQ(restarted, "") << "op " << op << " call " << nth
                                 << (kill == Fault::Kill::kBefore ? " before" : " after");
      }
    }
  }
  std::printf("[ figures  ] %s: %d kill points, %d of them minted or lost minutes\n", GetParam().name, points,
              failures);
}

// A record another node changed after the killed run wrote it is left as it stands;
// the records still as the killed run left them go back.
TEST_F(ConservationTest, ARecordChangedSinceTheKilledRunIsNotUndone) {
  Fresh();
  const Images before = Now();
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    faults_->Inject(Fault{.op = FileOp::kWrite, .nth = 3, .kill = Fault::Kill::kAfter});  // the user record
    RunTransaction("D10\r");
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string othersDeposit = Text(AccountBytes("ALICE CALLER", 35));
  WriteDoorFile("VORLI.DAT", othersDeposit);
  RunAgain();
  EXPECT_EQ(DoorFile("VORLI.DAT"), othersDeposit);
  EXPECT_EQ(Now().user, before.user);
  EXPECT_EQ(Now().config, before.config);
}

const Sweep kSweeps[] = {{"Deposit", "D10\r"}, {"Withdrawal", "W10\r"}};
INSTANTIATE_TEST_SUITE_P(Transactions, FaultSweepTest, ::testing::ValuesIn(kSweeps),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });
INSTANTIATE_TEST_SUITE_P(Transactions, KillSweepTest, ::testing::ValuesIn(kSweeps),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
