// The register block of a software-interrupt call, and far addresses.
// Everything the door hands to DOS, the BIOS or a resident driver travels in one of these.
#pragma once

#include <cstdint>

namespace pc {

// A real-mode far address: segment and offset.
struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;

  constexpr uint32_t Linear() const { return (uint32_t{segment} << 4) + offset; }
  constexpr bool IsNull() const { return segment == 0 && offset == 0; }
  friend constexpr bool operator==(FarPtr, FarPtr) = default;
};

// Flag bits of the flags word that the services here set or test.
namespace flags {
constexpr uint16_t kCarry = 0x0001;
constexpr uint16_t kZero = 0x0040;
constexpr uint16_t kInterrupt = 0x0200;
}  // namespace flags

// The ten 16-bit words of a software-interrupt call, in this order.
struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, ds = 0, es = 0, flags = 0;

  static constexpr uint8_t Lo(uint16_t w) { return static_cast<uint8_t>(w & 0xFF); }
  static constexpr uint8_t Hi(uint16_t w) { return static_cast<uint8_t>(w >> 8); }
  static constexpr uint16_t SetLo(uint16_t w, uint8_t v) { return static_cast<uint16_t>((w & 0xFF00) | v); }
  static constexpr uint16_t SetHi(uint16_t w, uint8_t v) { return static_cast<uint16_t>((w & 0x00FF) | (v << 8)); }

  constexpr uint8_t al() const { return Lo(ax); }
  constexpr uint8_t ah() const { return Hi(ax); }
  constexpr uint8_t bl() const { return Lo(bx); }
  constexpr uint8_t bh() const { return Hi(bx); }
  constexpr uint8_t cl() const { return Lo(cx); }
  constexpr uint8_t ch() const { return Hi(cx); }
  constexpr uint8_t dl() const { return Lo(dx); }
  constexpr uint8_t dh() const { return Hi(dx); }
  constexpr void set_al(uint8_t v) { ax = SetLo(ax, v); }
  constexpr void set_ah(uint8_t v) { ax = SetHi(ax, v); }
  constexpr void set_bl(uint8_t v) { bx = SetLo(bx, v); }
  constexpr void set_bh(uint8_t v) { bx = SetHi(bx, v); }
  constexpr void set_cl(uint8_t v) { cx = SetLo(cx, v); }
  constexpr void set_ch(uint8_t v) { cx = SetHi(cx, v); }
  constexpr void set_dl(uint8_t v) { dx = SetLo(dx, v); }
  constexpr void set_dh(uint8_t v) { dx = SetHi(dx, v); }

  constexpr bool Flag(uint16_t bit) const { return (flags & bit) != 0; }
  constexpr void SetFlag(uint16_t bit, bool on) { flags = static_cast<uint16_t>(on ? (flags | bit) : (flags & ~bit)); }

  friend constexpr bool operator==(const Registers&, const Registers&) = default;
};

}  // namespace pc
