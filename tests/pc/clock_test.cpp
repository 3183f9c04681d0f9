// A program that reads the clock again and again with nothing else between waits
// for the clock: the machine lets the clock run to the next edge of what is read,
// on the clock's own Sleep, so that a test's clock never sleeps on the host's.
#include "pc/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "support/machine_fixture.h"

namespace {

constexpr int64_t kNanosPerMilli = 1'000'000;

// Stands still but for what the machine lets pass with Sleep, which it records.
class StillClock final : public pc::Clock {
 public:
  pc::HostDateTime now{2026, 12, 22, 12 * 3600 * 1000 * kNanosPerMilli + 7 * kNanosPerMilli};
  std::vector<int64_t> sleeps;
  pc::HostDateTime Now() override { return now; }
  void Sleep(int64_t nanos) override {
    sleeps.push_back(nanos);
    now.nanosOfDay += nanos;
  }
};

class ClockPollTest : public vorli_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    pc::SetClock(&clock_);
    pc::StartMachine(pc::LocalConsole::kNone);
  }
  void TearDown() override {
    pc::SetClock(nullptr);
    MachineTest::TearDown();
  }
  // A call that is no clock reading (int 0x2F with a function nobody answers).
  static void OtherWork() {
    pc::Registers r;
    pc::Intr(0x2F, r);
  }
  static uint32_t TickCount() { return pc::PeekL(pc::FarPtr{pc::bda::kSegment, pc::bda::kTickCount}); }
  static uint16_t TimeOfDay() {
    pc::Registers r;
    pc::Intr(0x1A, r);
    return r.dx;
  }
  static uint8_t Hundredths() {
    pc::Registers r;
    r.set_ah(0x2C);
    pc::Intr(0x21, r);
    return r.dl();
  }
  StillClock clock_;
};

TEST_F(ClockPollTest, ARepeatedReadingSleepsToTheNextEdgeOfWhatItReads) {
  struct Case {
    const char* name;
    uint32_t (*read)();
    int64_t unitNanos;  // the edge the answer moves at
  };
  const Case cases[] = {
      {"tick count", [] { return TickCount(); }, pc::TickStartNanos(1)},
      {"time of day", [] { return uint32_t{TimeOfDay()}; }, pc::TickStartNanos(1)},
      {"DOS time", [] { return uint32_t{Hundredths()}; }, 10 * kNanosPerMilli},
  };
  for (const Case& c : cases) {
    clock_.sleeps.clear();
    OtherWork();  // the first reading of each case is a new wait
    const uint32_t first = c.read();
    EXPECT_EQ(c.read(), first) << c.name;
    EXPECT_TRUE(clock_.sleeps.empty()) << c.name << ": the first two readings answer at once";
    const uint32_t third = c.read();
    ASSERT_EQ(clock_.sleeps.size(), 1u) << c.name;
    EXPECT_NE(third, first) << c.name << ": the third reading sees the clock moved on";
    EXPECT_EQ(c.read(), third) << c.name;
    EXPECT_EQ(clock_.sleeps.size(), 1u) << c.name << ": a new answer is a new count";
    EXPECT_GT(clock_.sleeps[0], 0) << c.name;
    EXPECT_LE(clock_.sleeps[0], c.unitNanos) << c.name << ": never longer than one edge";
  }
}

TEST_F(ClockPollTest, OtherWorkBetweenReadingsOrAnotherKindOfReadingDoesNotSleep) {
  // Each pair of equal readings is followed by something that begins a new wait.
  OtherWork();
  TickCount();
  TickCount();
  uint16_t handle = 0;
  ASSERT_EQ(pc::dos::Create("FILE.TXT", handle), 0);
  TickCount();
  TickCount();
  ASSERT_EQ(pc::dos::Close(handle), 0);
  TickCount();
  TickCount();
  OtherWork();  // any other interrupt is other work too
  TickCount();
  TickCount();
  Hundredths();  // another kind of reading is another wait
  TickCount();
  TickCount();
  pc::dos::GetDate();
  pc::dos::GetDate();
  EXPECT_TRUE(clock_.sleeps.empty());
  // The time-of-day service reads the count and the midnight flag: one reading, not two.
  OtherWork();
  TimeOfDay();
  TimeOfDay();
  EXPECT_TRUE(clock_.sleeps.empty());
  TimeOfDay();
  EXPECT_EQ(clock_.sleeps.size(), 1u);
}

}  // namespace
