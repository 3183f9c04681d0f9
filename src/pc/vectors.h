// The interrupt numbers of the PC's BIOS and DOS services, and the function
// numbers called on them: one home for each, for the machine and the door alike.
#pragma once

#include <cstdint>

namespace pc {

// Interrupt vectors.
namespace vec {
constexpr uint8_t kVideo = 0x10;
constexpr uint8_t kSystemServices = 0x15;
constexpr uint8_t kKeyboard = 0x16;
constexpr uint8_t kTimeOfDay = 0x1A;
constexpr uint8_t kDos = 0x21;
constexpr uint8_t kDosIdle = 0x28;
constexpr uint8_t kMultiplex = 0x2F;
}  // namespace vec

// DOS functions (AH on int 0x21).
namespace dosfn {
constexpr uint8_t kSetVector = 0x25;   // AL number, DS:DX address
constexpr uint8_t kGetDate = 0x2A;     // CX year, DH month, DL day, AL weekday
constexpr uint8_t kSetDate = 0x2B;     // CX year, DH month, DL day -> AL 0 or 0xFF
constexpr uint8_t kGetTime = 0x2C;     // CH hour, CL minute, DH second, DL hundredths
constexpr uint8_t kGetVersion = 0x30;  // AL major, AH minor
constexpr uint8_t kGetVector = 0x35;   // AL number -> ES:BX
}  // namespace dosfn

// Multiplex functions (AX on int 0x2F).
namespace multiplexfn {
constexpr uint16_t kWindowsEnhancedCheck = 0x1600;
constexpr uint16_t kReleaseTimeSlice = 0x1680;  // AL 0 when the time slice was given away
constexpr uint16_t kWindowsStandardCheck = 0x4680;
}  // namespace multiplexfn

}  // namespace pc
