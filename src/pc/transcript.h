// The plain-text copy of the screen: what is written becomes lines of UTF-8 text,
// for a standard output that is no terminal (a log, a pipe, a test).
#pragma once

#include <cstdint>
#include <string>

#include "pc/screen.h"

namespace pc {

// A transcript of writes, not of the screen: each character written is appended to
// the current line, in the order written, wherever on the row it lands. A cell
// written again (a field editor redrawing its text) shows again. A line ends when
// the cursor leaves its row, on a scroll or a mode set; an empty line shows when
// the cursor steps down one row (or the screen scrolls up) with nothing written,
// which is what an empty WriteLn does. Trailing blanks are dropped.
class Transcript : public ScreenObserver {
 public:
  void CellWritten(Position at, Cell cell) override;
  void CursorMoved(Position to) override;
  void Scrolled(Rect area, int lines, uint8_t fillAttr) override;
  void ModeSet() override;

  // Ends a partial line, if any (at the stop).
  void EndLine();
  // The finished lines since the last call, each ending in '\n'.
  std::string TakeOutput();
  void Reset();

 private:
  void Emit();  // the current line, then '\n'

  std::string line_;  // CP437 bytes written on the current row
  bool written_ = false;
  int row_ = 0;  // the cursor's row as last seen
  std::string out_;
};

}  // namespace pc
