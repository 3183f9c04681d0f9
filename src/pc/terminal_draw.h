// Drawing the screen model on an ANSI terminal: PC attributes as SGR colours, and
// the bytes that bring a terminal showing one frame up to date with the next.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pc/screen.h"

namespace pc {

// Everything of the screen a terminal shows.
struct Frame {
  std::array<Cell, kScreenCols * kScreenRows> cells{};
  Position cursor{};
  CursorShape shape{};
  friend bool operator==(const Frame&, const Frame&) = default;
};

// The current contents of a screen model.
Frame CaptureFrame(const Screen& screen);

// The SGR sequence that sets a terminal to a PC attribute, from a reset: ANSI
// foreground 30-37 (90-97 for high intensity), background 40-47, 5 for blink.
std::string SgrFor(uint8_t attribute);

// The cursor is hidden when its first line is below its last or bit 5 of the first is set.
bool CursorHidden(CursorShape shape);

// The bytes that turn a terminal showing `shown` into one showing `next`: only
// changed cells are drawn (UTF-8, with colours), then the cursor is placed and its
// visibility set when it changed. `shown` null: nothing is known, draw every cell.
std::string RenderFrame(const Frame* shown, const Frame& next);

}  // namespace pc
