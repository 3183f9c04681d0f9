// The 1 MiB of memory the door reads and writes by address: the interrupt vector
// table, the BIOS data area and blocks owned by resident programs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/registers.h"

namespace pc {

constexpr uint32_t kMemorySize = 1u << 20;

// BIOS data area, segment 0x40.
namespace bda {
constexpr uint16_t kSegment = 0x0040;
constexpr uint16_t kTickCount = 0x006C;     // 32-bit ticks since midnight
constexpr uint16_t kMidnightFlag = 0x0070;  // non-zero once the count passed midnight
}  // namespace bda

uint8_t PeekB(FarPtr at);
uint16_t PeekW(FarPtr at);
uint32_t PeekL(FarPtr at);
void PokeB(FarPtr at, uint8_t value);
void PokeW(FarPtr at, uint16_t value);
void PokeL(FarPtr at, uint32_t value);

// Fills the whole memory with zeros (machine start, and between tests).
void ClearMemory();

}  // namespace pc
