// An 80x25 ANSI terminal in code page 437, on libvterm: the caller's side as a
// BBS terminal shows it. The driver renders the ANSI screen file on the local
// screen with it; the tests render what the caller received.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/screen.h"

struct VTerm;
struct VTermScreen;

namespace node {

class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Bytes as a CP437 terminal receives them: controls and escape sequences act,
  // every other byte is the CP437 character.
  void Feed(std::string_view bytes);
  // A cell as the PC screen would hold it: the CP437 character and a PC attribute.
  pc::Cell At(pc::Position p) const;
  pc::Position Cursor() const;
  // The characters of a row, trailing blanks removed.
  std::string RowText(int row) const;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

}  // namespace node
