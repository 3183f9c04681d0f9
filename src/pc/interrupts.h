// Software interrupts: the vector table at 0000:0000 and the registry of far
// addresses that name C++ handlers. Swapping a vector really reroutes calls.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/registers.h"

namespace pc {

using InterruptHandler = std::function<void(Registers&)>;

// Gives a handler a far address of its own (in the ROM segment).
FarPtr RegisterHandler(InterruptHandler handler);
void UnregisterHandler(FarPtr address);

FarPtr GetIntVec(uint8_t number);
void SetIntVec(uint8_t number, FarPtr address);

// Calls the code at a far address; an address that names no handler returns at once
// with the registers unchanged, like an empty handler.
void CallFar(FarPtr address, Registers& regs);

// Issues software interrupt `number` through the vector table.
void Intr(uint8_t number, Registers& regs);

// Forgets every handler and empties the vector table (machine start, and between tests).
void ResetInterrupts();

// A handler hooked onto a vector for the object's lifetime, the way a resident
// program chains itself in: the previous vector is kept and restored on destruction.
class HookedVector {
 public:
  HookedVector(uint8_t number, InterruptHandler handler);
  ~HookedVector();
  HookedVector(const HookedVector&) = delete;
  HookedVector& operator=(const HookedVector&) = delete;

  // Hands the call on to whatever the vector named before this hook.
  void Chain(Registers& regs) const { CallFar(previous_, regs); }
  FarPtr previous() const { return previous_; }
  FarPtr address() const { return address_; }

 private:
  uint8_t number_;
  FarPtr previous_;
  FarPtr address_;
};

}  // namespace pc
