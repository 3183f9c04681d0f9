// The caller's side of the log-on questions: just enough telnet (on libtelnet) to
// ask for a line, the server echoing and the caller's commands stripped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "node/host/secret.h"

struct telnet_t;
union telnet_event_t;

namespace node::host {

// Sends text as it is, outside any telnet exchange (a caller turned away); the
// texts hold no IAC byte. A caller who has gone is noticed at the next read.
void SendText(int fd, std::string_view text);

// Why the last read ended.
enum class LineEnd { kLine, kGone, kTimeUp, kInterrupted };

// How the caller's bytes come: in telnet, or raw (a web caller's relay: the
// same bytes without telnet's commands).
enum class Framing { kTelnet, kRaw };

// One call's telnet state over a connected socket, from the opening to the last
// answer. It reads one byte at a time, never past the log-on: the rest is the door's.
class TelnetLineReader {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  // A readable `interruptFd` (a signal's pipe; -1: none) ends a read at once.
  // Raw: no opening, nothing escaped, every byte is data.
  explicit TelnetLineReader(int fd, int interruptFd = -1, Framing framing = Framing::kTelnet);
  ~TelnetLineReader();
  TelnetLineReader(const TelnetLineReader&) = delete;
  TelnetLineReader& operator=(const TelnetLineReader&) = delete;

  // The server's offers that open a call: it echoes (so the client's local echo
  // goes off), no go-ahead, and eight-bit data both ways (raw: nothing).
  void SendOpening();
  // Text to the caller, any IAC in it doubled.
  void Send(std::string_view text);
  // One line of at most `maxLength` characters, echoed as it is typed; Backspace
  // and DEL erase, CR (with LF or NUL after it) or LF ends it. Nothing when the
  // caller hangs up, the deadline passes or the interrupt comes (LastEnd says which).
  std::optional<std::string> ReadLine(size_t maxLength, Deadline deadline);
  std::optional<std::string> ReadLine(size_t maxLength, std::chrono::milliseconds patience) {
    return ReadLine(maxLength, std::chrono::steady_clock::now() + patience);
  }
  // A password into `into` (wiped first): the same editing, nothing echoed but the
  // line end; at most kMostPassword characters. False as ReadLine's nothing.
  bool ReadSecret(Secret& into, Deadline deadline);
  LineEnd LastEnd() const { return lastEnd_; }
  // Takes the LF or NUL that may still follow the last CR, so that it does not
  // reach the door as a key. Nothing else is read: what follows is the door's.
  void TakeLineEnd();
  // What was sent and echoed so far, in one write; every wait for the caller and
  // the end of the call do it first.
  void Flush();

 private:
  static void OnEvent(telnet_t*, telnet_event_t* event, void* self);
  void TakeData(uint8_t byte);
  bool ReadUntilLineEnd(Deadline deadline);

  int fd_;
  int interruptFd_;
  bool raw_;
  LineEnd lastEnd_ = LineEnd::kLine;
  Secret* secret_ = nullptr;  // while a password is read: where it goes
  telnet_t* telnet_;
  bool broken_ = false;  // libtelnet gave up on the stream
  std::string pending_;  // bytes for the caller, not yet written
  std::string line_;
  size_t maxLength_ = 0;
  bool afterCr_ = false;
  bool lineDone_ = false;
};

}  // namespace node::host
