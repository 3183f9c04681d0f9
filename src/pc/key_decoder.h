// Terminal input bytes to BIOS keys: cursor-key escape sequences to scan codes,
// a lone ESC held until a deadline, CR LF as one Enter, UTF-8 text to CP437.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pc/bios.h"

namespace pc {

// Pure logic: bytes in, keys out; the caller owns reading and timing. One decoder
// per input stream (the local keyboard, a caller's connection).
//
// Choices, for whoever reads the keys:
// - ESC followed by a byte that starts no sequence is Escape, then that byte
//   ("ESC x" gives Escape and 'x', never an Alt key).
// - A lone ESC is held: Pending() says so, and the caller calls Flush() once
//   kEscapeWait passes without more input; Flush() gives Escape.
// - An incomplete sequence cut short (by Flush, or by a byte that cannot continue
//   it) gives its bytes back as typed keys; a complete sequence that names no key
//   the door knows (function keys, mouse reports) is dropped.
// - CR, CR LF, CR NUL and a lone LF are each one Enter (13). A lone NUL is dropped.
// - DEL (127) and BS (8) stay as they are: the field editor tells them apart.
// - Ctrl-C (3) is no key: it is counted as a break, read with TakeBreak().
class KeyDecoder {
 public:
  enum class Charset {
    kUtf8,   // valid UTF-8 becomes CP437 (unknown characters dropped); other bytes pass as CP437
    kCp437,  // every byte is a CP437 character as it is
  };

  // How long a lone ESC waits for the rest of a sequence.
  static constexpr std::chrono::milliseconds kEscapeWait{50};

  explicit KeyDecoder(Charset charset = Charset::kUtf8) : charset_(charset) {}

  void Feed(const uint8_t* bytes, size_t n, std::vector<bios::Key>& out);
  void Feed(std::string_view bytes, std::vector<bios::Key>& out);
  // True while bytes are held waiting for the rest of a sequence.
  bool Pending() const { return state_ != State::kGround; }
  // The deadline passed: whatever is held comes out as keys.
  void Flush(std::vector<bios::Key>& out);
  // True when Ctrl-C came since the last call.
  bool TakeBreak();
  void Reset();

 private:
  enum class State { kGround, kEscape, kCsi, kSs3, kUtf8 };

  void Step(uint8_t b, std::vector<bios::Key>& out);
  void Ground(uint8_t b, std::vector<bios::Key>& out);
  void InEscape(uint8_t b, std::vector<bios::Key>& out);
  void InSequence(uint8_t b, std::vector<bios::Key>& out);
  void InUtf8(uint8_t b, std::vector<bios::Key>& out);
  void StartUtf8(uint8_t lead, std::vector<bios::Key>& out);
  void FinishSequence(uint8_t final, std::vector<bios::Key>& out);
  void GiveBack(std::vector<bios::Key>& out);  // held bytes as typed keys
  void Hold(uint8_t b, State next);

  static constexpr size_t kMaxHeld = 16;  // longer than any key sequence we decode

  Charset charset_;
  State state_ = State::kGround;
  uint8_t held_[kMaxHeld] = {};
  size_t heldCount_ = 0;
  size_t utf8Needed_ = 0;  // continuation bytes still to come
  bool afterCr_ = false;   // a LF or NUL right after CR belongs to that Enter
  bool break_ = false;
};

}  // namespace pc
