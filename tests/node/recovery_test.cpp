// The door as a process, started on a node where a killed door left a transaction
// half written, without a caller, as the node host starts it after a door died by a
// signal: it puts every record back before it stops, and says so.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "../door/door_fixture.h"
#include "pc/filesystem.h"
#include "process_helpers.h"

namespace {

using pc::Fault;
using pc::FileOp;

class NodeRecoveryTest : public vorli_test::DoorTest {};

TEST_F(NodeRecoveryTest, TheDoorStartedWithoutACallerPutsBackWhatAKilledDoorLeft) {
  users_[0].timeLeft = 30;
  MakeBbs();
  const sample::Bytes account = vorli_test::AccountBytes("ALICE CALLER", 20);
  WriteDoorFile("VORLI.DAT", std::string(account.begin(), account.end()));
  const std::string dat = DoorFile("VORLI.DAT");
  const sample::Bytes users = DataFile("USER.SL2"), config = BbsFile("CONFIG.SL2");

  // Killed right after the account record went out: the journal, then VORLI.DAT.
  std::fflush(nullptr);
  const pid_t killed = fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    faults_->Inject(Fault{.op = FileOp::kWrite, .nth = 2, .kill = Fault::Kill::kAfter});
    Type("D10\rQ");
    Run();
    _exit(0);
  }
  int status = 0;
  waitpid(killed, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_NE(DoorFile("VORLI.DAT"), dat) << "the deposit was half written";

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t door = fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    unsetenv("VORLI_REMOTE");
    std::filesystem::current_path(dir_ / "door");
    execl(vorli_test::process::DoorProgram().c_str(), "vorli", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string transcript;
  vorli_test::process::DrainUntilEnd({out[0]}, {&transcript},
                                     vorli_test::process::Clock::now() + std::chrono::seconds(20));
  close(out[0]);
  waitpid(door, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(transcript.find("An interrupted transaction on this node was undone."), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Searchlight drivers not available."), std::string::npos) << transcript;
  EXPECT_EQ(DoorFile("VORLI.DAT"), dat);
  EXPECT_EQ(DataFile("USER.SL2"), users);
  EXPECT_EQ(BbsFile("CONFIG.SL2"), config);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "door/VORL0001.JNL"));
  // The transaction log: the deposit never got its line; the undo gets one.
  const std::string log = DoorFile("VORLI.LOG");
  const size_t last = log.rfind('\n', log.size() - 3) + 1;
  const std::string undone = log.substr(last);
  EXPECT_EQ(undone.substr(undone.find('\t')), "\t1\t\tundone\t1\tALICE CALLER\t\t30\t20\t20\t30\r\n") << log;
}

}  // namespace
