// The BIOS video service (int 0x10) over the screen model and the BIOS keyboard
// service (int 0x16) over the key queue the local keyboard fills.
#pragma once

#include <cstdint>
#include <deque>

#include "pc/registers.h"

namespace pc::bios {

// Video functions (AH).
namespace video {
constexpr uint8_t kSetMode = 0x00;
constexpr uint8_t kSetCursorShape = 0x01;
constexpr uint8_t kSetCursor = 0x02;
constexpr uint8_t kReadCursor = 0x03;
constexpr uint8_t kScrollUp = 0x06;
constexpr uint8_t kScrollDown = 0x07;
constexpr uint8_t kReadCharAttr = 0x08;
constexpr uint8_t kWriteCharAttr = 0x09;
constexpr uint8_t kWriteChar = 0x0A;
constexpr uint8_t kTeletype = 0x0E;
constexpr uint8_t kGetMode = 0x0F;
constexpr uint8_t kColorText80x25 = 0x03;  // the one mode there is; others set it too
constexpr uint8_t kBell = 0x07;            // teletype: nothing on the screen
constexpr uint8_t kBackspace = 0x08;       // teletype: one left, not past column 0
constexpr uint8_t kLineFeed = 0x0A;        // teletype: next row, scrolling at the bottom
constexpr uint8_t kCarriageReturn = 0x0D;  // teletype: column 0
}  // namespace video

// Keyboard functions (AH).
namespace keyboard {
constexpr uint8_t kReadKey = 0x00;
constexpr uint8_t kKeyAvailable = 0x01;
constexpr uint8_t kShiftFlags = 0x02;            // always AL = 0: no shift key is ever held
constexpr uint8_t kExtendedReadKey = 0x10;       // same as kReadKey here
constexpr uint8_t kExtendedKeyAvailable = 0x11;  // same as kKeyAvailable here
}  // namespace keyboard

// Scan codes of the extended keys the door knows.
namespace scan {
constexpr uint8_t kHome = 71;
constexpr uint8_t kUp = 72;
constexpr uint8_t kPageUp = 73;
constexpr uint8_t kLeft = 75;
constexpr uint8_t kRight = 77;
constexpr uint8_t kEnd = 79;
constexpr uint8_t kDown = 80;
constexpr uint8_t kPageDown = 81;
constexpr uint8_t kInsert = 82;
constexpr uint8_t kDelete = 83;
}  // namespace scan

// A key as the BIOS keyboard holds it: AH = scan code, AL = character (0 for an extended key).
struct Key {
  uint8_t ch = 0;
  uint8_t scan = 0;
  static constexpr Key Char(uint8_t c) { return Key{c, 0}; }
  static constexpr Key Extended(uint8_t s) { return Key{0, s}; }
  friend constexpr bool operator==(Key, Key) = default;
};

// The BIOS key buffer. Whoever reads the local keyboard (or a driver) pushes keys here.
void PushKey(Key key);
bool KeyWaiting();
Key PopKey();
void ClearKeys();

// Installs the BIOS's own int 0x10 and int 0x16 handlers on their vectors.
//
// int 0x10: set mode, cursor shape, set/read cursor (a position off the 80x25
// screen is clamped to its edge), scroll up/down (the rectangle clamped to the
// screen), read/write character and attribute, teletype, get mode.
//
// int 0x16: read key (AH = scan code, AL = character, 0 for an extended key) and
// key available (ZF clear and AX = the key, left in the buffer; ZF set when none).
// A read waits for input without spinning. When no input source is left that could
// ever bring a key (the local keyboard reached its end and nothing else is
// connected), the line is dead: the read stops the program through the exit steps
// with Halt(0), as a dropped caller does, so no door hangs on a dead line.
void InstallBiosHandlers();
FarPtr VideoHandler();  // the BIOS's own entry points, for drivers that chain
FarPtr KeyboardHandler();

}  // namespace pc::bios
