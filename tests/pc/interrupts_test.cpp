// Vector table, handler registry, dispatch and emulated memory.
#include "pc/interrupts.h"

#include <gtest/gtest.h>

#include "pc/clock.h"
#include "pc/memory.h"
#include "support/machine_fixture.h"

namespace {

using pc::FarPtr;
using pc::Registers;

class InterruptsTest : public vorli_test::MachineTest {};

TEST_F(InterruptsTest, VectorWithoutHandlerLeavesRegistersUnchanged) {
  pc::SetIntVec(0x60, FarPtr{0x1234, 0x5678});  // names no registered code
  Registers r{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Registers before = r;
  pc::Intr(0x60, r);
  EXPECT_EQ(r, before);
  pc::SetIntVec(0x60, FarPtr{});
  pc::Intr(0x60, r);
  EXPECT_EQ(r, before);
}

TEST_F(InterruptsTest, VectorsLiveInMemoryAndRerouteCalls) {
  int calls = 0;
  const FarPtr handler = pc::RegisterHandler([&](Registers& r) {
    ++calls;
    r.bx = 0xBEEF;
  });
  pc::SetIntVec(0x7E, handler);
  // The table entry is offset then segment, at 0000:(4 * number).
  EXPECT_EQ(pc::PeekW({0, 0x7E * 4}), handler.offset);
  EXPECT_EQ(pc::PeekW({0, 0x7E * 4 + 2}), handler.segment);
  EXPECT_EQ(pc::GetIntVec(0x7E), handler);

  Registers r;
  pc::Intr(0x7E, r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.bx, 0xBEEF);

  // Writing the table by address reroutes the interrupt too.
  pc::PokeW({0, 0x7E * 4}, 0);
  pc::PokeW({0, 0x7E * 4 + 2}, 0);
  pc::Intr(0x7E, r);
  EXPECT_EQ(calls, 1);
}

TEST_F(InterruptsTest, HookedVectorChainsAndRestores) {
  std::string order;
  const FarPtr original = pc::RegisterHandler([&](Registers&) { order += "bios;"; });
  pc::SetIntVec(0x10, original);
  {
    const pc::HookedVector* self = nullptr;
    pc::HookedVector hook(0x10, [&](Registers& r) {
      order += "hook;";
      self->Chain(r);  // on to the vector saved when hooking in
    });
    self = &hook;
    EXPECT_EQ(hook.previous(), original);
    EXPECT_EQ(pc::GetIntVec(0x10), hook.address());
    Registers r;
    pc::Intr(0x10, r);
  }
  EXPECT_EQ(order, "hook;bios;");
  EXPECT_EQ(pc::GetIntVec(0x10), original);
}

TEST_F(InterruptsTest, FarAddressesAndRegisterHalves) {
  EXPECT_EQ((FarPtr{0x0040, 0x006C}.Linear()), 0x46Cu);
  EXPECT_EQ((FarPtr{0xFFFF, 0x0010}.Linear()), 0x100000u);
  Registers r;
  r.ax = 0x1234;
  r.set_al(0xFF);
  EXPECT_EQ(r.ax, 0x12FF);
  r.set_ah(0x00);
  EXPECT_EQ(r.ax, 0x00FF);
  EXPECT_EQ(r.al(), 0xFF);
  r.SetFlag(pc::flags::kZero, true);
  EXPECT_TRUE(r.Flag(pc::flags::kZero));
  r.SetFlag(pc::flags::kZero, false);
  EXPECT_EQ(r.flags, 0);
}

TEST_F(InterruptsTest, MemoryIsLittleEndianAndWrapsAtOneMegabyte) {
  pc::PokeL({0x2000, 0x0010}, 0x11223344);
  EXPECT_EQ(pc::PeekB({0x2000, 0x0010}), 0x44);
  EXPECT_EQ(pc::PeekB({0x2001, 0x0003}), 0x11);  // same linear byte 0x20013
  EXPECT_EQ(pc::PeekW({0x2000, 0x0011}), 0x2233);
  pc::PokeW({0xFFFF, 0x000F}, 0xAABB);  // last byte of memory, then address 0
  EXPECT_EQ(pc::PeekB({0xFFFF, 0x000F}), 0xBB);
  EXPECT_EQ(pc::PeekB({0, 0}), 0xAA);
}

// A clock that stands where the test puts it.
class FixedClock final : public pc::Clock {
 public:
  pc::HostDateTime now{2026, 12, 22, 0};
  pc::HostDateTime Now() override { return now; }
};

TEST_F(InterruptsTest, TickCountIsCurrentWhenRead) {
  FixedClock clock;
  pc::SetClock(&clock);
  clock.now.nanosOfDay = 12LL * 3600 * 1'000'000'000;  // noon: half a day of ticks
  EXPECT_EQ(pc::PeekL({0x40, 0x6C}), pc::kTicksPerDay / 2);
  clock.now.nanosOfDay += 1'000'000'000;  // one second later: 18 or 19 ticks on
  const uint32_t later = pc::PeekL({0x40, 0x6C});
  EXPECT_GE(later - pc::kTicksPerDay / 2, 18u);
  EXPECT_LE(later - pc::kTicksPerDay / 2, 19u);
  EXPECT_EQ(pc::PeekB({0x40, 0x70}), 0);

  clock.now = {2026, 12, 23, 1'000'000};  // past midnight
  EXPECT_EQ(pc::PeekW({0x40, 0x6C}), 0);
  EXPECT_EQ(pc::PeekB({0x40, 0x70}), 1);
  pc::SetClock(nullptr);
}

// The flag says a midnight passed and nothing else: not the machine's start on
// whatever date the host has, nor a clock set back, nor another clock put in place.
TEST_F(InterruptsTest, OnlyAMidnightPassingRaisesTheMidnightFlag) {
  FixedClock clock;
  clock.now = {2026, 12, 22, 12LL * 3600 * 1'000'000'000};
  pc::SetClock(&clock);  // a clock of another date than the host's, swapped in
  EXPECT_EQ(pc::PeekB({0x40, 0x70}), 0);

  clock.now = {2026, 12, 21, 0};  // set back a day
  EXPECT_EQ(pc::PeekB({0x40, 0x70}), 0);

  FixedClock later;
  later.now = {2027, 3, 1, 0};
  pc::SetClock(&later);
  EXPECT_EQ(pc::PeekB({0x40, 0x70}), 0);

  later.now = {2027, 3, 2, 0};  // a midnight passes on the new clock
  EXPECT_EQ(pc::PeekB({0x40, 0x70}), 1);
  pc::SetClock(nullptr);
}

TEST_F(InterruptsTest, TicksOfTheDayRunUpToTheDailyCount) {
  EXPECT_EQ(pc::TicksSinceMidnight({2026, 1, 1, 0}), 0u);
  EXPECT_EQ(pc::TicksSinceMidnight({2026, 1, 1, pc::kNanosPerDay - 1}), pc::kTicksPerDay - 1);
  // A tick's start is where the count first shows it, and a microsecond before it still the last one.
  for (int64_t tick : {1, 2, 12345, 786520, 1573039}) {
    const int64_t start = pc::TickStartNanos(tick);
    EXPECT_EQ(pc::TicksSinceMidnight({2026, 1, 1, start}), tick);
    EXPECT_EQ(pc::TicksSinceMidnight({2026, 1, 1, start - 1000}), tick - 1);
  }
}

}  // namespace
