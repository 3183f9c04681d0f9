// The caller's terminal as the BBS terminals of the DOS era implement ANSI, and
// the fewest bytes that bring it from what it shows to a new picture. Only what
// those terminals all know is sent: cursor position (CUP) and moves (CUU, CUD,
// CUF, CUB, CR, LF, BS), clear screen (ED 2), clear to end of line (EL) and SGR
// 0, 1, 5, 30-37 and 40-47: a high-intensity foreground is 1 with 30-37, a
// blinking one 5, and every other form (90-97, 100-107, 39, 49, 22, 25) is never
// used. After SGR 0 the terminal draws light grey on black.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "pc/screen.h"

namespace node::ansi {

using Cells = std::array<pc::Cell, pc::kScreenCols * pc::kScreenRows>;

constexpr size_t CellIndex(pc::Position p) { return static_cast<size_t>(p.row * pc::kScreenCols + p.col); }

// The character a terminal is sent for a screen character: ESC would start a
// sequence, so it goes as a dot.
uint8_t Glyph(uint8_t ch);

// Whether `shown` on the terminal looks like `wanted`: the same character, the
// same background, and for anything but a blank the same foreground and blink.
bool LooksSame(pc::Cell shown, pc::Cell wanted);

constexpr int kUnknown = -1;

// What the terminal shows, and where its cursor and its colours stand.
struct TerminalModel {
  Cells cells{};
  bool cellsKnown = false;   // false: anything may be on the screen
  bool cursorKnown = false;  // false: only an absolute position will do
  pc::Position cursor{};
  int pen = kUnknown;  // the PC attribute the terminal draws in, or kUnknown
  // The terminal shows UTF-8: a cell goes out as the UTF-8 form of its CP437
  // character (those of the control range included), not as the CP437 byte.
  bool utf8 = false;
};

// What the terminal is sent for a cell's character.
void AppendGlyph(std::string& out, const TerminalModel& terminal, uint8_t ch);

// The SGR sequence that makes a terminal drawing in `pen` (or kUnknown) draw
// `cell` right, and the pen it then draws in; empty when it already does.
struct PenChange {
  std::string bytes;
  int pen;
};
PenChange SgrTo(int pen, pc::Cell cell);

// The shortest way to move the terminal's cursor to `to`.
std::string MoveBytes(const TerminalModel& terminal, pc::Position to);

// Appends the bytes that turn the terminal into one showing `wanted`, with its
// cursor at `cursor` when one is given, and updates the model to match.
void Draw(std::string& out, TerminalModel& terminal, const Cells& wanted, std::optional<pc::Position> cursor);

}  // namespace node::ansi
