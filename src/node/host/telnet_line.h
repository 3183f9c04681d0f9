// The caller's side of the log-on questions: just enough telnet (on libtelnet) to
// ask for a line or a key, the server echoing and the caller's commands stripped,
// and to learn the caller's terminal type; or the same over a raw byte stream
// (an SSH channel or a WebSocket relayed to a socket). LogonLine does it without
// I/O; TelnetLineReader is the poll loop that feeds it from the socket.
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

// The log-on's line layer, without any I/O of its own (as libtelnet has none):
// bytes from the caller go in (Feed), bytes for the caller come out (TakeOutput).
// A read is begun (a line, a password, one of some keys, a terminal's reply),
// then fed until it is Done; Feed takes no byte past the one that ends it, so
// that what follows stays the door's.
class LogonLine {
 public:
  enum class Protocol { kTelnet, kRaw };
  explicit LogonLine(Protocol protocol = Protocol::kTelnet);
  ~LogonLine();
  LogonLine(const LogonLine&) = delete;
  LogonLine& operator=(const LogonLine&) = delete;

  // The server's offers that open a call: it echoes (so the client's local echo
  // goes off), no go-ahead, and eight-bit data both ways; and its request for the
  // terminal type. Nothing over a raw stream.
  void SendOpening();
  // Text to the caller, any IAC in it doubled; CP437 text in the caller's set.
  void Send(std::string_view text);
  // Bytes to the caller as they are (no character set), IAC doubled.
  void SendBytes(std::string_view bytes);
  void SetCharset(Charset charset) { charset_ = charset; }
  const std::optional<std::string>& TerminalType() const { return terminalType_; }
  void SetTerminalType(std::string type);
  static constexpr size_t kMostTerminalType = 40;
  static constexpr size_t kMostReply = 32;
  // Past this much output, Feed stops so that it can go out.
  static constexpr size_t kMostOutput = 1024;

  // A line of at most `maxLength` characters, echoed as it is typed; Backspace and
  // DEL erase, CR (with LF or NUL after it) or LF ends it.
  void BeginLine(size_t maxLength);
  // A password into `into` (wiped first): the same editing, nothing echoed but
  // the line end; at most kMostPassword characters.
  void BeginSecret(Secret& into);
  // One key of `keys` (CR, LF, NUL and every other byte before it passed over).
  void BeginKey(std::string_view keys);
  // The caller's bytes, unechoed, up to an 'R' (the end of a cursor position
  // report) or kMostReply of them.
  void BeginReply();
  // Takes bytes up to the one that ends the read (or makes the output reach
  // kMostOutput); answers how many it took.
  size_t Feed(std::string_view bytes);
  bool Done() const { return done_; }
  bool Broken() const { return broken_; }  // libtelnet gave up on the stream
  const std::string& Line() const { return line_; }
  char Key() const { return key_; }
  const std::string& Reply() const { return reply_; }
  // The key answer's echo with a line end.
  void EchoKey();
  // The last line ended on its CR: a LF or NUL right after it belongs to it.
  bool AfterCr() const { return afterCr_; }
  void ForgetCr() { afterCr_ = false; }

  std::string TakeOutput();
  size_t OutputSize() const { return output_.size(); }

 private:
  enum class Mode { kLine, kSecret, kKey, kReply };
  static void OnEvent(telnet_t*, telnet_event_t* event, void* self);
  void Begin(Mode mode);
  void TakeData(uint8_t byte);
  void TakeLineData(uint8_t byte);

  Mode mode_ = Mode::kLine;
  Charset charset_ = Charset::kCp437;
  std::optional<std::string> terminalType_;
  std::string_view keys_;  // while a key is read: the keys that answer
  char key_ = 0;
  std::string reply_;
  Secret* secret_ = nullptr;  // while a password is read: where it goes
  telnet_t* telnet_;
  bool broken_ = false;
  std::string output_;  // bytes for the caller, not yet taken
  std::string line_;
  size_t maxLength_ = 0;
  bool afterCr_ = false;
  bool done_ = false;
};

// The log-on's one small poll loop around a LogonLine on a connected socket: each
// read waits for the caller (until a deadline, or until `interruptFd` is readable),
// peeks at what has come, feeds it and takes from the socket only what was fed.
class TelnetLineReader {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  using Protocol = LogonLine::Protocol;
  // A readable `interruptFd` (a signal's pipe; -1: none) ends a read at once.
  explicit TelnetLineReader(int fd, int interruptFd = -1, Protocol protocol = Protocol::kTelnet);
  ~TelnetLineReader();
  TelnetLineReader(const TelnetLineReader&) = delete;
  TelnetLineReader& operator=(const TelnetLineReader&) = delete;

  void SendOpening() { line_.SendOpening(); }
  void Send(std::string_view text) { line_.Send(text); }
  void SendBytes(std::string_view bytes) { line_.SendBytes(bytes); }
  void SetCharset(Charset charset) { line_.SetCharset(charset); }
  // The terminal type the client told, or the one set for it; nothing while none is known.
  const std::optional<std::string>& TerminalType() const { return line_.TerminalType(); }
  void SetTerminalType(std::string type) { line_.SetTerminalType(std::move(type)); }
  static constexpr size_t kMostTerminalType = LogonLine::kMostTerminalType;
  static constexpr size_t kMostReply = LogonLine::kMostReply;
  // As LogonLine's reads; nothing (false) when the caller hangs up, the deadline
  // passes or the interrupt comes (LastEnd says which).
  std::optional<std::string> ReadLine(size_t maxLength, Deadline deadline);
  std::optional<std::string> ReadLine(size_t maxLength, std::chrono::milliseconds patience) {
    return ReadLine(maxLength, std::chrono::steady_clock::now() + patience);
  }
  bool ReadSecret(Secret& into, Deadline deadline);
  std::optional<char> ReadKey(std::string_view keys, Deadline deadline);
  // What came when the deadline passed first, or the whole reply.
  std::string ReadReply(Deadline deadline);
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
  bool ReadUntilDone(Deadline deadline);

  int fd_;
  int interruptFd_;
  LogonLine line_;
  LineEnd lastEnd_ = LineEnd::kLine;
};

}  // namespace node::host
