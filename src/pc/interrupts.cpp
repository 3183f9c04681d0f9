// Vector table in emulated memory and the handler registry behind far addresses.
#include "pc/interrupts.h"

#include <map>

#include "pc/clock.h"
#include "pc/memory.h"
#include "pc/vectors.h"

namespace pc {
namespace {

constexpr uint16_t kRomSegment = 0xF000;
constexpr uint16_t kFirstHandlerOffset = 0x1000;
constexpr uint16_t kHandlerSpacing = 0x10;

// The handlers by their far addresses, and where the next one goes.
struct State {
  std::map<uint32_t, InterruptHandler> handlers;  // by linear address
  uint16_t nextOffset = kFirstHandlerOffset;
};
State state;

constexpr FarPtr VectorSlot(uint8_t number) { return FarPtr{0, static_cast<uint16_t>(number * 4)}; }

}  // namespace

FarPtr RegisterHandler(InterruptHandler handler) {
  FarPtr at{kRomSegment, state.nextOffset};
  state.nextOffset = static_cast<uint16_t>(state.nextOffset + kHandlerSpacing);
  state.handlers[at.Linear()] = std::move(handler);
  return at;
}

void UnregisterHandler(FarPtr address) { state.handlers.erase(address.Linear()); }

FarPtr GetIntVec(uint8_t number) {
  const FarPtr slot = VectorSlot(number);
  return FarPtr{PeekW({0, static_cast<uint16_t>(slot.offset + 2)}), PeekW(slot)};
}

void SetIntVec(uint8_t number, FarPtr address) {
  const FarPtr slot = VectorSlot(number);
  PokeW(slot, address.offset);
  PokeW({0, static_cast<uint16_t>(slot.offset + 2)}, address.segment);
}

void CallFar(FarPtr address, Registers& regs) {
  auto it = state.handlers.find(address.Linear());
  if (it == state.handlers.end()) return;
  // A copy, so that a handler may unregister itself while it runs.
  InterruptHandler handler = it->second;
  handler(regs);
}

namespace {

// The services a program can watch the clock by; every other call is other work.
bool ReadsTheClock(uint8_t number, const Registers& regs) {
  return number == vec::kTimeOfDay ||
         (number == vec::kDos && (regs.ah() == dosfn::kGetTime || regs.ah() == dosfn::kGetDate));
}

}  // namespace

void Intr(uint8_t number, Registers& regs) {
  if (!ReadsTheClock(number, regs)) NoteMachineWork();
  CallFar(GetIntVec(number), regs);
}

void ResetInterrupts() {
  state = {};
  for (int n = 0; n < 256; ++n) SetIntVec(static_cast<uint8_t>(n), FarPtr{});
}

HookedVector::HookedVector(uint8_t number, InterruptHandler handler)
    : number_(number), previous_(GetIntVec(number)), address_(RegisterHandler(std::move(handler))) {
  SetIntVec(number_, address_);
}

HookedVector::~HookedVector() {
  // Restore only if nobody hooked in after us; otherwise leave their chain intact.
  if (GetIntVec(number_) == address_) SetIntVec(number_, previous_);
  UnregisterHandler(address_);
}

}  // namespace pc
