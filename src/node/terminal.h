// An 80x25 ANSI terminal in code page 437 (or, for the tests, in UTF-8), on
// libvterm: the caller's side as a BBS terminal shows it. The driver renders the ANSI screen file on the local
// screen with it; the tests render what the caller received.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>

#include "node/charset.h"
#include "pc/screen.h"

struct VTerm;
struct VTermScreen;

namespace node {

class Terminal {
 public:
  explicit Terminal(Charset input = Charset::kCp437);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Bytes as a CP437 terminal receives them: controls and escape sequences act,
  // every other byte is the CP437 character. A UTF-8 terminal takes UTF-8.
  // libvterm 0.1.4 hangs or overruns on some input: the door feeds it the ANSI
  // picture only through node::PictureFilter.
  void Feed(std::string_view bytes);
  // What the terminal answered since the last call (to a device-status request, say).
  std::string TakeAnswers();
  // A cell as the PC screen would hold it: the CP437 character (the glyphs of the
  // control range included) and a PC attribute; '?' for a character CP437 lacks.
  // Read from a copy of the picture that is brought up to date row by row, only
  // where libvterm reports a change, so that asking for every cell after every
  // write costs little.
  pc::Cell At(pc::Position p) const;
  // Every cell, row by row, as At gives them.
  const std::array<pc::Cell, pc::kScreenCols * pc::kScreenRows>& Cells() const;
  pc::Position Cursor() const;
  // The characters of a row, trailing blanks removed.
  std::string RowText(int row) const;

 private:
  pc::Cell Read(pc::Position p) const;
  void CatchUp(int row) const;  // the copy of a row brought up to date

  Charset input_;
  VTerm* vt_;
  VTermScreen* screen_;
  mutable std::array<pc::Cell, pc::kScreenCols * pc::kScreenRows> cells_{};
  mutable std::bitset<pc::kScreenRows> changed_;  // rows of cells_ behind the picture
};

}  // namespace node
