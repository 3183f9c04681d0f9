// Emulated memory; reading the BIOS tick count brings it up to date first.
#include "pc/memory.h"

#include <array>

#include "pc/clock.h"

namespace pc {
namespace {

struct State {
  std::array<uint8_t, kMemorySize> memory{};
  bool written = false;  // since the last clear: a memory never written is clear already
};
State state;

constexpr uint32_t kTimerFirst = (uint32_t{bda::kSegment} << 4) + bda::kTickCount;
constexpr uint32_t kTickCountLast = kTimerFirst + 3;
constexpr uint32_t kTimerLast = (uint32_t{bda::kSegment} << 4) + bda::kMidnightFlag;

uint32_t Wrap(uint32_t linear) { return linear & (kMemorySize - 1); }

// A read that touches the timer's bytes sees the clock as it is now; one of the
// count itself is a reading a program can watch the clock by.
void RefreshIfTimer(uint32_t first, uint32_t count) {
  if (first > kTimerLast || first + count <= kTimerFirst) return;
  UpdateBiosTimer(first <= kTickCountLast ? ClockPoll::kTickCount : ClockPoll::kNone);
}

uint32_t Load(uint32_t linear, uint32_t bytes) {
  uint32_t value = 0;
  for (uint32_t i = bytes; i-- > 0;) value = (value << 8) | state.memory[Wrap(linear + i)];
  return value;
}

void Store(uint32_t linear, uint32_t value, uint32_t bytes) {
  state.written = true;
  for (uint32_t i = 0; i < bytes; ++i) state.memory[Wrap(linear + i)] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Read(FarPtr at, uint32_t bytes) {
  RefreshIfTimer(at.Linear(), bytes);
  return Load(at.Linear(), bytes);
}

}  // namespace

uint8_t PeekB(FarPtr at) { return static_cast<uint8_t>(Read(at, 1)); }
uint16_t PeekW(FarPtr at) { return static_cast<uint16_t>(Read(at, 2)); }
uint32_t PeekL(FarPtr at) { return Read(at, 4); }
void PokeB(FarPtr at, uint8_t value) { Store(at.Linear(), value, 1); }
void PokeW(FarPtr at, uint16_t value) { Store(at.Linear(), value, 2); }
void PokeL(FarPtr at, uint32_t value) { Store(at.Linear(), value, 4); }

// At a process's first start the memory is clear without being touched: clearing it
// again would make the host hand over and fill all of its pages.
void ClearMemory() {
  if (state.written) state = {};
}

}  // namespace pc
