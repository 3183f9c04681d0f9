// Telnet input one byte at a time through libtelnet (never more than the log-on
// needs, so that the door gets every byte after it), the server's echo, line editing.
#include "node/host/telnet_line.h"

#include <libtelnet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace node::host {
namespace {

constexpr uint8_t kNul = 0;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCr = 13;
constexpr uint8_t kSpace = 32;
constexpr uint8_t kDel = 127;
constexpr std::string_view kErase = "\b \b";
constexpr std::string_view kNewLine = "\r\n";
// How long a LF or NUL after the last CR may take to arrive.
constexpr std::chrono::milliseconds kLineEndWait{200};
constexpr size_t kMostPending = 1024;  // bytes held for one write

// The client may have us echo and drop go-ahead, and send binary both ways; all
// else it offers or asks for is refused, so that it does not wait for an answer.
const telnet_telopt_t kTelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

void SendBytes(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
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

int MillisecondsTo(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000'000));
}

// Waits for the caller's next byte until the deadline; the interrupt descriptor
// ends the wait too.
LineEnd AwaitByte(int fd, int interruptFd, std::chrono::steady_clock::time_point deadline) {
  pollfd p[2] = {{fd, POLLIN, 0}, {interruptFd, POLLIN, 0}};
  for (;;) {
    const int n = poll(p, interruptFd >= 0 ? 2 : 1, MillisecondsTo(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LineEnd::kGone;
    if (interruptFd >= 0 && p[1].revents != 0) return LineEnd::kInterrupted;
    if (n == 0) return LineEnd::kTimeUp;
    return LineEnd::kLine;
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

void SendText(int fd, std::string_view text) { SendBytes(fd, text.data(), text.size()); }

TelnetLineReader::TelnetLineReader(int fd, int interruptFd, Framing framing)
    : fd_(fd),
      interruptFd_(interruptFd),
      raw_(framing == Framing::kRaw),
      telnet_(raw_ ? nullptr : telnet_init(kTelnetOptions, &TelnetLineReader::OnEvent, 0, this)) {
  broken_ = !raw_ && telnet_ == nullptr;
}

TelnetLineReader::~TelnetLineReader() {
  Flush();
  if (telnet_ != nullptr) telnet_free(telnet_);
}

void TelnetLineReader::Flush() {
  if (pending_.empty()) return;
  SendBytes(fd_, pending_.data(), pending_.size());
  pending_.clear();
}

void TelnetLineReader::SendOpening() {
  if (broken_ || raw_) return;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

void TelnetLineReader::Send(std::string_view text) {
  if (raw_)
    pending_.append(text);
  else if (!broken_)
    telnet_send(telnet_, text.data(), text.size());
}

std::optional<std::string> TelnetLineReader::ReadLine(size_t maxLength, Deadline deadline) {
  line_.clear();
  maxLength_ = maxLength;
  if (!ReadUntilLineEnd(deadline)) return std::nullopt;
  return line_;
}

bool TelnetLineReader::ReadSecret(Secret& into, Deadline deadline) {
  into.Wipe();
  secret_ = &into;
  const bool done = ReadUntilLineEnd(deadline);
  secret_ = nullptr;
  return done;
}

bool TelnetLineReader::ReadUntilLineEnd(Deadline deadline) {
  lineDone_ = false;
  while (!lineDone_) {
    // The prompt and every echo so far go out in one write, once nothing more
    // has come to echo, before the wait; a caller who never stops typing gets
    // them in pieces of a bounded size.
    if (!broken_ && (pending_.size() >= kMostPending || !Readable(fd_, std::chrono::milliseconds(0)))) Flush();
    lastEnd_ = broken_ ? LineEnd::kGone : AwaitByte(fd_, interruptFd_, deadline);
    if (lastEnd_ != LineEnd::kLine) return false;
    uint8_t byte = 0;
    if (const std::optional<uint8_t> got = ReceiveByte(fd_, 0)) {
      byte = *got;
    } else {
      lastEnd_ = LineEnd::kGone;
      return false;
    }
    if (raw_) {
      TakeData(byte);
      continue;
    }
    const char c = static_cast<char>(byte);
    telnet_recv(telnet_, &c, 1);
  }
  lastEnd_ = LineEnd::kLine;
  return true;
}

// The last line ended on its CR, so libtelnet stands between commands: a LF or NUL
// next is plain data and may be taken past it.
void TelnetLineReader::TakeLineEnd() {
  Flush();
  if (!afterCr_ || !Readable(fd_, kLineEndWait)) return;
  const std::optional<uint8_t> next = ReceiveByte(fd_, MSG_PEEK);
  if (next == kLf || next == kNul) ReceiveByte(fd_, 0);
  afterCr_ = false;
}

void TelnetLineReader::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto& reader = *static_cast<TelnetLineReader*>(self);
  switch (event->type) {
    case TELNET_EV_DATA:
      for (size_t i = 0; i < event->data.size; ++i) reader.TakeData(static_cast<uint8_t>(event->data.buffer[i]));
      break;
    case TELNET_EV_SEND:  // the echo, texts, and answers to the client's options
      reader.pending_.append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_ERROR: reader.broken_ = true; break;
    default:  // negotiation results, subnegotiations, commands: nothing a name holds
      break;
  }
}

void TelnetLineReader::TakeData(uint8_t byte) {
  if (byte == TELNET_IAC) return;  // an escaped 255 (IAC IAC), raw a CP437 blank: nothing a name holds
  const bool lineEndTail = afterCr_ && (byte == kLf || byte == kNul);
  afterCr_ = false;
  if (lineEndTail) return;
  if (byte == kCr || byte == kLf) {
    afterCr_ = byte == kCr;
    Send(kNewLine);
    lineDone_ = true;
  } else if (secret_ != nullptr) {  // a password: kept, never echoed
    if (byte == kBackspace || byte == kDel)
      secret_->PopBack();
    else if (byte >= kSpace)
      secret_->Append(static_cast<char>(byte));
  } else if (byte == kBackspace || byte == kDel) {
    if (line_.empty()) return;
    line_.pop_back();
    Send(kErase);
  } else if (byte >= kSpace && line_.size() < maxLength_) {
    line_ += static_cast<char>(byte);
    Send(std::string_view(line_).substr(line_.size() - 1));
  }
}

}  // namespace node::host
