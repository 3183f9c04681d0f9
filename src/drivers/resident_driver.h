// The BBS's resident communication drivers as the door reaches them: the presence
// signature on vector 0x79, the call interface on int 0x7E, the local-only switch,
// and the two one-character text streams that talk to the remote caller alone.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/registers.h"

namespace drivers {

constexpr uint8_t kSignatureVector = 0x79;
constexpr uint8_t kDriverInt = 0x7E;
constexpr uint16_t DriverSignature = 0x736C;

// Driver functions (AX).
namespace driverfn {
constexpr uint16_t kCarrier = 2;      // BX = 1 while the caller is connected
constexpr uint16_t kReadChar = 5;     // BL = the caller's next character
constexpr uint16_t kWriteChar = 6;    // BX = a character for the caller alone
constexpr uint16_t kInfoBlock = 199;  // CX = signature, AX:BX = the information block
}  // namespace driverfn

// Fields of the driver's information block that the door touches.
namespace infoblock {
constexpr uint16_t kLocalSwitchAllowed = 10;  // 8 bits; 0 disables the local-only switch
constexpr uint16_t kVideoHandler = 83;        // far address: offset word, then segment word
constexpr uint16_t kKeyboardHandler = 107;
}  // namespace infoblock

void InitResidentDriver();
bool CallerOnline();
void LocalOnlyToggle();

// A text stream of the program's text-file kind with a device of its own: a
// transfer action over a buffer of exactly one character, so that nothing ever
// waits in it to be flushed.
struct TextStream {
  enum class StreamMode : uint8_t { kClosed, kInput, kOutput };
  StreamMode Mode = StreamMode::kClosed;
  uint8_t Buffer = 0;
  uint16_t BufferPos = 0;  // next character to take or put
  uint16_t BufferEnd = 0;  // characters held (input)
  void (*Transfer)(TextStream&) = nullptr;
};

// The drivers as this run found them, reset whole by InitResidentDriver.
struct ResidentDriverState {
  bool DriversPresent = false;
  pc::FarPtr DriverInfo{};          // null when there is no block
  pc::Registers DriverRegisters{};  // the one block every driver call goes through
  TextStream RemoteOutput;
  TextStream RemoteInput;
};
extern ResidentDriverState ResidentDriver;

// Text-file writing and reading over a stream: a string, a line end (13, 10), one character.
void StreamWrite(TextStream& s, std::string_view text);
void StreamWriteLn(TextStream& s, std::string_view text = {});
uint8_t StreamReadChar(TextStream& s);

}  // namespace drivers
