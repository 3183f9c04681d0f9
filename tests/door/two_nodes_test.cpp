// One account, two nodes at once: forked doors on nodes 1 and 2 of one BBS share
// VORLI.DAT and USER.SL2, start together and race. Whatever the order, the
// balance moves by exactly what the nodes' call times moved, the daily maximum
// holds, and a system operator's edit and a caller's withdrawal both stand.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "common/record_fields.h"
#include "door_fixture.h"
#include "pc/bios.h"
#include "pc/dos.h"

namespace {

using vorli_test::AccountBytes;

constexpr int kRounds = 25;
constexpr int16_t kTimeLeft = 60;  // Alice's, in USER.SL2
constexpr int16_t kCallTime = 30;  // each node's, in its CONFIG.SL2
constexpr size_t kCallTimeAt = 695, kTimeLeftAt = 12 + 218, kBalanceAt = 26, kWithdrawnAt = 31;

struct Race {
  const char* name;
  int16_t balance;
  std::string node1Keys;  // Alice on node 1
  std::string node2Keys;  // node 2: Alice again, or the system operator
  bool sysopOnNode2;
};

void PrintTo(const Race& race, std::ostream* os) { *os << race.name; }

class TwoNodesTest : public vorli_test::DoorTest, public ::testing::WithParamInterface<Race> {
 protected:
  void Fresh(const Race& race) {
    config_.callTime = kCallTime;
    users_[0].timeLeft = kTimeLeft;
    config_.nodeNumber = 1;
    config_.userNumber = 1;
    MakeBbs();
    std::filesystem::create_directories(dir_ / "bbs/NODE2");
    config_.nodeNumber = 2;
    config_.userNumber = race.sysopOnNode2 ? 2 : 1;
    WriteBbsFile("NODE2/CONFIG.SL2", sample::ConfigBytes(config_));
    WriteDoorFile("VORLI.DAT", Text(AccountBytes("ALICE CALLER", race.balance)));
  }
  static std::string Text(const sample::Bytes& b) { return std::string(b.begin(), b.end()); }

  // A door on `node` in a process of its own, started when the pipe `go` closes.
  pid_t StartNode(int node, const std::string& keys, const int go[2], unsigned delayMicros) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setenv("SLBBS", node == 1 ? "C:\\BBS" : "C:\\BBS\\NODE2", 1);
    close(go[1]);
    char byte;
    if (read(go[0], &byte, 1) != 0) _exit(100);
    usleep(delayMicros);
    realPauses_ = true;
    pc::bios::ClearKeys();
    Type(keys + "Q");
    _exit(Run());
  }

  int16_t CallTimeOf(const sample::Bytes& config) const { return common::GetInt16(config.data(), kCallTimeAt); }
};

TEST_P(TwoNodesTest, EveryOrderKeepsEveryMinute) {
  const Race& race = GetParam();
  std::mt19937 random(12345);
  std::set<std::string> orders;
  for (int round = 0; round < kRounds; ++round) {
    Fresh(race);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t one = StartNode(1, race.node1Keys, go, static_cast<unsigned>(random() % 3000));
    const pid_t two = StartNode(2, race.node2Keys, go, static_cast<unsigned>(random() % 3000));
    close(go[0]);
    close(go[1]);
    int status1 = 0, status2 = 0;
    waitpid(one, &status1, 0);
    waitpid(two, &status2, 0);
    ASSERT_TRUE(WIFEXITED(status1) && WEXITSTATUS(status1) == 0) << "node 1, round " << round;
    ASSERT_TRUE(WIFEXITED(status2) && WEXITSTATUS(status2) == 0) << "node 2, round " << round;

    const std::string account = DoorFile("VORLI.DAT");
    ASSERT_EQ(account.size(), 34u);
    const auto* a = reinterpret_cast<const uint8_t*>(account.data());
    const int balance = common::GetInt16(a, kBalanceAt), withdrawn = common::GetInt16(a, kWithdrawnAt);
    const int moved1 = CallTimeOf(BbsFile("CONFIG.SL2")) - kCallTime;
    const int moved2 = CallTimeOf(BbsFile("NODE2/CONFIG.SL2")) - kCallTime;
    const int timeLeft = common::GetInt16(DataFile("USER.SL2").data(), kTimeLeftAt);
    orders.insert(std::to_string(moved1) + "/" + std::to_string(moved2) + "/" + std::to_string(balance));

    EXPECT_LE(withdrawn, 30) << "the daily maximum, round " << round;
    EXPECT_GE(balance, 0) << "round " << round;
    if (race.sysopOnNode2) {
      // The edit sets 50; the withdrawal of 10 comes before it or after it, never lost.
      EXPECT_EQ(moved1, 10) << "round " << round;
      EXPECT_TRUE(balance == 50 || balance == 40) << "balance " << balance << ", round " << round;
      EXPECT_EQ(withdrawn, 10) << "the withdrawal's record kept, round " << round;
      EXPECT_EQ(timeLeft, kTimeLeft + 10) << "round " << round;
    } else {
      EXPECT_EQ(race.balance - balance, moved1 + moved2) << "round " << round;
      const std::set<int> times{kTimeLeft + moved1, kTimeLeft + moved2, kTimeLeft + moved1 + moved2};
      EXPECT_TRUE(times.count(timeLeft)) << "time left " << timeLeft << ", round " << round;
    }
  }
  std::string seen;
  for (const std::string& o : orders) seen += " " + o;
  std::printf("[ figures  ] %s: %d rounds; node 1/node 2 moved, balance:%s\n", race.name, kRounds, seen.c_str());
}

INSTANTIATE_TEST_SUITE_P(Races, TwoNodesTest,
                         ::testing::Values(Race{"WithdrawTwiceFromOneBalance", 30, "W20\r0\r", "W20\r0\r", false},
                                           Race{"DepositAgainstWithdrawal", 30, "D10\r0\r", "W25\r0\r", false},
                                           Race{"WithdrawalAgainstSysopEdit", 30, "W10\r0\r", "EALICE\rY\r50\r", true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
