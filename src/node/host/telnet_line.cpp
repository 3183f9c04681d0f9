// Telnet input one byte at a time (never more than the log-on needs, so that the
// door gets every byte after it), the server's own echo, and line editing.
#include "node/host/telnet_line.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace node::host {
namespace {

namespace telnet {
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kBinary = 0;
constexpr uint8_t kEcho = 1;
constexpr uint8_t kSuppressGoAhead = 3;
}  // namespace telnet

constexpr uint8_t kNul = 0;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCr = 13;
constexpr uint8_t kSpace = 32;
constexpr uint8_t kDel = 127;
constexpr const char* kErase = "\b \b";
constexpr const char* kNewLine = "\r\n";
// How long a LF or NUL after the last CR may take to arrive.
constexpr std::chrono::milliseconds kLineEndWait{200};

void SendBytes(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}

void SendCommand(int fd, uint8_t verb, uint8_t option) {
  const uint8_t command[] = {telnet::kIac, verb, option};
  SendBytes(fd, command, sizeof command);
}

// True when a byte can be read before `wait` has passed.
bool Readable(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = poll(&p, 1, static_cast<int>(wait.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// One byte, or nothing at the end of input or on an error.
std::optional<uint8_t> ReceiveByte(int fd, int flags) {
  uint8_t byte = 0;
  for (;;) {
    const ssize_t n = recv(fd, &byte, 1, flags);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return std::nullopt;
    return byte;
  }
}

}  // namespace

void SendTelnetOpening(int fd) {
  SendCommand(fd, telnet::kWill, telnet::kEcho);
  SendCommand(fd, telnet::kWill, telnet::kSuppressGoAhead);
  SendCommand(fd, telnet::kWill, telnet::kBinary);
  SendCommand(fd, telnet::kDo, telnet::kBinary);
}

void SendText(int fd, std::string_view text) {
  SendBytes(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::optional<std::string> TelnetLineReader::ReadLine(size_t maxLength, std::chrono::milliseconds patience) {
  std::string line;
  lineDone_ = false;
  while (!lineDone_) {
    if (!Readable(fd_, patience)) return std::nullopt;
    const std::optional<uint8_t> byte = ReceiveByte(fd_, 0);
    if (!byte) return std::nullopt;
    Take(*byte, line, maxLength);
  }
  return line;
}

void TelnetLineReader::TakeLineEnd() {
  if (!afterCr_ || !Readable(fd_, kLineEndWait)) return;
  const std::optional<uint8_t> next = ReceiveByte(fd_, MSG_PEEK);
  if (next == kLf || next == kNul) ReceiveByte(fd_, 0);
  afterCr_ = false;
}

void TelnetLineReader::Take(uint8_t byte, std::string& line, size_t maxLength) {
  switch (state_) {
    case State::kData:
      if (byte == telnet::kIac) {
        state_ = State::kCommand;
      } else {
        TakeData(byte, line, maxLength);
      }
      break;
    case State::kCommand:
      verb_ = byte;
      if (byte >= telnet::kWill) {
        state_ = State::kOption;
      } else if (byte == telnet::kSb) {
        state_ = State::kSubnegotiation;
      } else {
        state_ = State::kData;  // a two-byte command, or IAC IAC: nothing a name holds
      }
      break;
    case State::kOption:
      AnswerOption(byte);
      state_ = State::kData;
      break;
    case State::kSubnegotiation:
      if (byte == telnet::kIac) state_ = State::kSubnegotiationCommand;
      break;
    case State::kSubnegotiationCommand:
      state_ = byte == telnet::kSe ? State::kData : State::kSubnegotiation;
      break;
  }
}

void TelnetLineReader::TakeData(uint8_t byte, std::string& line, size_t maxLength) {
  const bool lineEndTail = afterCr_ && (byte == kLf || byte == kNul);
  afterCr_ = false;
  if (lineEndTail) return;
  if (byte == kCr || byte == kLf) {
    afterCr_ = byte == kCr;
    SendText(fd_, kNewLine);
    lineDone_ = true;
  } else if (byte == kBackspace || byte == kDel) {
    if (line.empty()) return;
    line.pop_back();
    SendText(fd_, kErase);
  } else if (byte >= kSpace && line.size() < maxLength) {
    line += static_cast<char>(byte);
    SendBytes(fd_, &byte, 1);
  }
}

// Options the server asked for are welcome; any other the client offers or asks
// for is refused, so that the client does not wait for an answer.
void TelnetLineReader::AnswerOption(uint8_t option) {
  if (verb_ == telnet::kWill && option != telnet::kBinary) SendCommand(fd_, telnet::kDont, option);
  if (verb_ == telnet::kDo && option != telnet::kBinary && option != telnet::kEcho &&
      option != telnet::kSuppressGoAhead)
    SendCommand(fd_, telnet::kWont, option);
}

}  // namespace node::host
