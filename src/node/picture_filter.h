// The ANSI picture (KIV.ANS, the system operator's file, taken from anywhere) on
// its way to the caller and to libvterm: what an ANSI-BBS picture uses passes
// unchanged, everything else is dropped, so that neither side meets a sequence
// that hangs it, overruns it, makes it answer or leaves it in a state the door's
// later drawing does not expect.
//
// What passes, in CP437 bytes:
// - text (0x20-0x7E, 0x80-0xFF), DEL, and the C0 controls but SO and SI (no other
//   character set), also met inside a sequence, where a terminal carries them out;
// - ESC 7 and ESC 8 (save and restore the cursor);
// - CSI sequences of digits and ';', at most kMostParameters parameters of at most
//   kMostDigits digits each, ending in one of
//     @ A B C D E F G H J K L M P S T X Z d f m s u  (moves, erases, SGR, inserts)
//     b  (REP, once a character has been printed: before that libvterm loops for ever)
//   and ESC [ ? 7 h/l, ESC [ ? 25 h/l (wrap, cursor) and ESC [ = 7 h/l (ANSI.SYS's wrap).
// What goes: every other sequence whole (device-status and attribute requests,
// modes, scroll regions, character sets, intermediates, ':' sub-parameters), the
// strings of OSC, DCS, SOS, PM and APC up to their end (ST or BEL), and sequences
// and strings cut off by CAN, SUB or another ESC (the CAN or SUB itself passes).
#pragma once

#include <string>
#include <string_view>

namespace node {

class PictureFilter {
 public:
  static constexpr int kMostParameters = 16;  // libvterm 0.1.4 keeps 16; a 17th overruns its array
  static constexpr int kMostDigits = 4;

  // The bytes of `in` that pass, given everything passed before: a sequence split
  // between two calls passes whole with the second.
  std::string Pass(std::string_view in);

 private:
  enum class Mode { kText, kEscape, kEscapeIntermediate, kCsi, kString, kStringEscape };
  void Byte(char ch, std::string& out);
  void EscapeByte(char ch, std::string& out);
  void CsiByte(char ch, std::string& out);
  void StringByte(char ch, std::string& out);
  bool Wanted(char final) const;

  Mode mode_ = Mode::kText;
  bool printed_ = false;  // a character went out: REP has something to repeat
  // The CSI held until its final byte: its private marker, its parameters so far.
  std::string held_;
  char marker_ = 0;
  int parameters_ = 1;
  int digits_ = 0;
  bool malformed_ = false;  // the CSI goes, whatever its final byte
};

}  // namespace node
