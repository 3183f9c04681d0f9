// The caller's side of the log-on questions: just enough telnet to ask for a line
// (the server echoes, the caller's commands are stripped) over a connected socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace node::host {

// The server's offers that open a call: it echoes (so the client's local echo
// goes off), no go-ahead, and eight-bit data both ways.
void SendTelnetOpening(int fd);
// Sends text as it is (the texts of the log-on hold no IAC byte); a caller who
// has gone is noticed at the next read.
void SendText(int fd, std::string_view text);

class TelnetLineReader {
 public:
  explicit TelnetLineReader(int fd) : fd_(fd) {}
  // One line of at most `maxLength` characters, echoed as it is typed; Backspace
  // and DEL erase, CR (with LF or NUL after it) or LF ends it. Nothing when the
  // caller hangs up or types nothing for `patience`.
  std::optional<std::string> ReadLine(size_t maxLength, std::chrono::milliseconds patience);
  // Takes the LF or NUL that may still follow the last CR, so that it does not
  // reach the door as a key. Nothing else is read: what follows is the door's.
  void TakeLineEnd();

 private:
  enum class State { kData, kCommand, kOption, kSubnegotiation, kSubnegotiationCommand };
  void Take(uint8_t byte, std::string& line, size_t maxLength);
  void TakeData(uint8_t byte, std::string& line, size_t maxLength);
  void AnswerOption(uint8_t option);

  int fd_;
  State state_ = State::kData;
  uint8_t verb_ = 0;
  bool afterCr_ = false;
  bool lineDone_ = false;
};

}  // namespace node::host
