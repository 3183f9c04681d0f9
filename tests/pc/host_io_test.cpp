// The host's release call: a key-polling wait, which reads no clock between its
// releases, sleeps until input comes; a wait that counts ticks wakes at the tick.
#include "pc/host_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pc/clock.h"
#include "support/machine_fixture.h"

namespace {

using namespace std::chrono_literals;

class HostIdleTest : public vorli_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(pipe(pipe_), 0);
    source_ = pc::AddInputSource(pipe_[0], [this](bool) {
      char byte;
      if (read(pipe_[0], &byte, 1) == 1) ++keys_;
    });
  }
  void TearDown() override {
    pc::RemoveInputSource(source_);
    close(pipe_[0]);
    close(pipe_[1]);
    MachineTest::TearDown();
  }
  // A key typed well after a tick would have passed, from another thread.
  std::thread TypeLater() {
    return std::thread([this] {
      std::this_thread::sleep_for(200ms);
      typed_ = true;
      const char key = 'k';
      if (write(pipe_[1], &key, 1) != 1) ADD_FAILURE();
    });
  }

  int pipe_[2] = {-1, -1};
  int source_ = -1;
  int keys_ = 0;
  std::atomic<bool> typed_{false};
};

TEST_F(HostIdleTest, AWaitThatReadsNoClockSleepsUntilTheKey) {
  pc::HostIdle();  // the first release after anything may still wake at the tick
  std::thread typist = TypeLater();
  pc::HostIdle();
  EXPECT_TRUE(typed_) << "woke before the key";
  EXPECT_EQ(keys_, 1);
  typist.join();
}

TEST_F(HostIdleTest, AWaitThatCountsTicksWakesAtTheTick) {
  pc::HostIdle();
  std::thread typist = TypeLater();
  pc::ReadClock();  // as a tick delay reads the count between its releases
  pc::HostIdle();
  EXPECT_FALSE(typed_) << "slept past the tick";
  typist.join();
}

// An output source is polled for room only while output is wanted on it, and
// its deadline calls it without room; it brings no input, so a wait with nothing
// else to come still answers false.
TEST(OutputSourceTest, CalledForRoomOnlyWhileWantedAndAtItsDeadline) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<bool> calls;
  const int id = pc::AddOutputSource(fds[1], [&](bool room) { calls.push_back(room); });
  EXPECT_FALSE(pc::HasInputSources());
  EXPECT_TRUE(pc::WaitForInput(0));
  EXPECT_TRUE(calls.empty()) << "not wanted: not polled, though the pipe has room";
  pc::SetOutputWanted(id, true);
  EXPECT_TRUE(pc::WaitForInput(0));
  EXPECT_EQ(calls, std::vector<bool>{true});
  // A full pipe: no call for room, then one without room at the deadline.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  while (write(fds[1], block.data(), block.size()) > 0) {}
  while (write(fds[1], block.data(), 1) > 0) {}
  calls.clear();
  EXPECT_TRUE(pc::WaitForInput(0));
  EXPECT_TRUE(calls.empty()) << "a full pipe has no room";
  calls.clear();
  pc::SetInputDeadline(id, std::chrono::steady_clock::now());
  EXPECT_TRUE(pc::WaitForInput(1000));
  EXPECT_EQ(calls, std::vector<bool>{false});
  EXPECT_FALSE(pc::WaitForInput(-1)) << "no source brings input";
  pc::RemoveInputSource(id);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
