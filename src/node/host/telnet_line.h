// The caller's side of the log-on questions: just enough telnet (on libtelnet) to
// ask for a line or a key, the server echoing and the caller's commands stripped,
// and to learn the caller's terminal type; or the same over a raw byte stream
// (an SSH channel relayed to a socket).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "node/charset.h"
#include "node/host/secret.h"

struct telnet_t;
union telnet_event_t;

namespace node::host {

// Sends text as it is, outside any telnet exchange (a caller turned away); the
// texts hold no IAC byte. A caller who has gone is noticed at the next read.
void SendText(int fd, std::string_view text);

// Why the last read ended.
enum class LineEnd { kLine, kGone, kTimeUp, kInterrupted };

// One call's telnet state over a connected socket, from the opening to the last
// answer. It reads one byte at a time, never past the log-on: the rest is the door's.
class TelnetLineReader {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  enum class Protocol { kTelnet, kRaw };
  // A readable `interruptFd` (a signal's pipe; -1: none) ends a read at once.
  explicit TelnetLineReader(int fd, int interruptFd = -1, Protocol protocol = Protocol::kTelnet);
  ~TelnetLineReader();
  TelnetLineReader(const TelnetLineReader&) = delete;
  TelnetLineReader& operator=(const TelnetLineReader&) = delete;

  // The server's offers that open a call: it echoes (so the client's local echo
  // goes off), no go-ahead, and eight-bit data both ways; and its request for the
  // terminal type. Nothing over a raw stream.
  void SendOpening();
  // Text to the caller, any IAC in it doubled; CP437 text in the caller's set.
  void Send(std::string_view text);
  // Bytes to the caller as they are (no character set), IAC doubled.
  void SendBytes(std::string_view bytes);
  void SetCharset(Charset charset) { charset_ = charset; }
  // The terminal type the client told (at most kMostTerminalType characters), or
  // the one set for it; nothing while none is known.
  const std::optional<std::string>& TerminalType() const { return terminalType_; }
  void SetTerminalType(std::string type);
  static constexpr size_t kMostTerminalType = 40;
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
  // One key of `keys` (CR, LF, NUL and every other byte before it are passed
  // over, so that an Enter after the last answer does no harm), echoed with a
  // line end. Nothing as ReadLine's nothing.
  std::optional<char> ReadKey(std::string_view keys, Deadline deadline);
  // The caller's bytes, unechoed, up to an 'R' (the end of a cursor position
  // report) or kMostReply of them; what came when the deadline passed first.
  std::string ReadReply(Deadline deadline);
  static constexpr size_t kMostReply = 32;
  // After a key answer: an Enter the caller typed after it, if it has come, is
  // taken, so that it does not reach the door.
  void TakeEnterAfterKey();
  LineEnd LastEnd() const { return lastEnd_; }
  // Takes the LF or NUL that may still follow the last CR, so that it does not
  // reach the door as a key. Nothing else is read: what follows is the door's.
  void TakeLineEnd();
  // What was sent and echoed so far, in one write; every wait for the caller and
  // the end of the call do it first.
  void Flush();

 private:
  enum class Mode { kLine, kSecret, kKey, kReply };
  static void OnEvent(telnet_t*, telnet_event_t* event, void* self);
  void TakeData(uint8_t byte);
  void TakeLineData(uint8_t byte);
  bool ReadUntilLineEnd(Deadline deadline);
  void Receive(uint8_t byte);

  int fd_;
  int interruptFd_;
  Protocol protocol_;
  Mode mode_ = Mode::kLine;
  Charset charset_ = Charset::kCp437;
  std::optional<std::string> terminalType_;
  std::string_view keys_;  // while a key is read: the keys that answer
  char key_ = 0;
  std::string reply_;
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
