// A fixed-width, coloured one-line field on the text screen, edited with insert
// and overwrite mode, the cursor keys, Delete, Backspace and Escape.
#pragma once

#include <cstdint>
#include <string>

namespace sysop {

// Edits the field at column x, row y (1-based) until Enter or Tab; answers its
// `width` cells, trailing blanks included. Width lies between 1 and 254.
std::string EditField(uint8_t x, uint8_t y, uint8_t foreground, uint8_t background, uint8_t width,
                      const std::string& initial);

// The state of one edit, and one key acting on it (exposed for tests).
struct FieldState {
  std::string Cells;  // width + 1 cells; the last one is always blank
  uint8_t Width = 0;
  uint8_t Position = 1;  // 1 .. width + 1
  bool Insert = true;
  bool Finished = false;
};
FieldState StartField(uint8_t width, const std::string& initial);
// `scan` is the scan code of an extended key (code 0), otherwise unused.
void HandleKey(FieldState& f, uint8_t code, uint8_t scan);

}  // namespace sysop
