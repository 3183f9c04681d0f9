// The log-on's line layer (telnet through libtelnet, the server's echo, line
// editing; no I/O) and the poll loop that feeds it what it takes from the socket,
// never more than the log-on needs, so that the door gets every byte after it.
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
constexpr size_t kPeekBytes = 256;  // looked at, at most, for one feed

// The client may have us echo and drop go-ahead, send binary both ways, and tell
// its terminal type; all else it offers or asks for is refused, so that it does
// not wait for an answer.
const telnet_telopt_t kTelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

void WriteAll(int fd, const char* bytes, size_t count) {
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

void SendText(int fd, std::string_view text) { WriteAll(fd, text.data(), text.size()); }

// The line layer.

LogonLine::LogonLine(Protocol protocol)
    : telnet_(protocol == Protocol::kTelnet ? telnet_init(kTelnetOptions, &LogonLine::OnEvent, 0, this) : nullptr) {
  broken_ = protocol == Protocol::kTelnet && telnet_ == nullptr;
}

LogonLine::~LogonLine() {
  if (telnet_ != nullptr) telnet_free(telnet_);
}

void LogonLine::SendOpening() {
  if (broken_ || telnet_ == nullptr) return;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
}

void LogonLine::Send(std::string_view text) { SendBytes(TextFor(charset_, text)); }

void LogonLine::SendBytes(std::string_view bytes) {
  if (broken_) return;
  if (telnet_ == nullptr)
    output_.append(bytes);
  else
    telnet_send(telnet_, bytes.data(), bytes.size());
}

// Printable ASCII only, so that the name can be logged as it is.
void LogonLine::SetTerminalType(std::string type) {
  std::string kept;
  for (char c : type)
    if (c > ' ' && c < kDel && kept.size() < kMostTerminalType) kept += c;
  terminalType_ = std::move(kept);
}

void LogonLine::Begin(Mode mode) {
  mode_ = mode;
  done_ = false;
}

void LogonLine::BeginLine(size_t maxLength) {
  line_.clear();
  maxLength_ = maxLength;
  secret_ = nullptr;
  Begin(Mode::kLine);
}

void LogonLine::BeginSecret(Secret& into) {
  into.Wipe();
  secret_ = &into;
  Begin(Mode::kSecret);
}

void LogonLine::BeginKey(std::string_view keys) {
  keys_ = keys;
  secret_ = nullptr;
  Begin(Mode::kKey);
}

void LogonLine::BeginReply() {
  reply_.clear();
  secret_ = nullptr;
  Begin(Mode::kReply);
}

size_t LogonLine::Feed(std::string_view bytes) {
  size_t taken = 0;
  while (taken < bytes.size() && !done_ && !broken_ && output_.size() < kMostOutput) {
    const char c = bytes[taken++];
    if (telnet_ == nullptr)
      TakeData(static_cast<uint8_t>(c));
    else
      telnet_recv(telnet_, &c, 1);
  }
  if (done_ && mode_ == Mode::kSecret) secret_ = nullptr;
  return taken;
}

void LogonLine::EchoKey() {
  Send(std::string(1, key_) + std::string(kNewLine));
  afterCr_ = false;
}

std::string LogonLine::TakeOutput() {
  std::string out;
  out.swap(output_);
  return out;
}

void LogonLine::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto& line = *static_cast<LogonLine*>(self);
  switch (event->type) {
    case TELNET_EV_DATA:
      for (size_t i = 0; i < event->data.size; ++i) line.TakeData(static_cast<uint8_t>(event->data.buffer[i]));
      break;
    case TELNET_EV_SEND:  // the echo, texts, and answers to the client's options
      line.output_.append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_WILL:  // the client will tell its terminal type: asked for it
      if (event->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(line.telnet_);
      break;
    case TELNET_EV_TTYPE:
      if (event->ttype.cmd == TELNET_TTYPE_IS && event->ttype.name != nullptr && !line.terminalType_)
        line.SetTerminalType(event->ttype.name);
      break;
    case TELNET_EV_ERROR: line.broken_ = true; break;
    default:  // negotiation results, subnegotiations, commands: nothing a name holds
      break;
  }
}

void LogonLine::TakeData(uint8_t byte) {
  if (done_) return;  // a read ends on its byte: nothing past it is the read's
  if (mode_ == Mode::kReply) {
    reply_ += static_cast<char>(byte);
    done_ = byte == 'R' || reply_.size() >= kMostReply;
    return;
  }
  if (mode_ == Mode::kKey) {
    if (byte != 0 && keys_.find(static_cast<char>(byte)) != std::string_view::npos) {
      key_ = static_cast<char>(byte);
      done_ = true;
    }
    return;
  }
  TakeLineData(byte);
}

void LogonLine::TakeLineData(uint8_t byte) {
  if (byte == TELNET_IAC) return;  // an escaped 255 (IAC IAC): nothing a name holds
  const bool lineEndTail = afterCr_ && (byte == kLf || byte == kNul);
  afterCr_ = false;
  if (lineEndTail) return;
  if (byte == kCr || byte == kLf) {
    afterCr_ = byte == kCr;
    Send(kNewLine);
    done_ = true;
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

// The poll loop.

TelnetLineReader::TelnetLineReader(int fd, int interruptFd, Protocol protocol)
    : fd_(fd), interruptFd_(interruptFd), line_(protocol) {}

TelnetLineReader::~TelnetLineReader() { Flush(); }

void TelnetLineReader::Flush() {
  const std::string out = line_.TakeOutput();
  if (!out.empty()) WriteAll(fd_, out.data(), out.size());
}

std::optional<std::string> TelnetLineReader::ReadLine(size_t maxLength, Deadline deadline) {
  line_.BeginLine(maxLength);
  if (!ReadUntilDone(deadline)) return std::nullopt;
  return line_.Line();
}

bool TelnetLineReader::ReadSecret(Secret& into, Deadline deadline) {
  line_.BeginSecret(into);
  const bool done = ReadUntilDone(deadline);
  line_.BeginLine(0);  // the password is no longer where input goes
  return done;
}

std::optional<char> TelnetLineReader::ReadKey(std::string_view keys, Deadline deadline) {
  line_.BeginKey(keys);
  if (!ReadUntilDone(deadline)) return std::nullopt;
  line_.EchoKey();
  return line_.Key();
}

std::string TelnetLineReader::ReadReply(Deadline deadline) {
  line_.BeginReply();
  ReadUntilDone(deadline);
  return line_.Reply();
}

// Only what has come already: waiting for an Enter that may never come would hold
// up every caller who answers with the key alone, and one that comes later meets
// the door's menus, which take their own keys only.
void TelnetLineReader::TakeEnterAfterKey() {
  Flush();
  constexpr std::chrono::milliseconds kNoWait{0};
  if (!Readable(fd_, kNoWait)) return;
  if (ReceiveByte(fd_, MSG_PEEK) != kCr && ReceiveByte(fd_, MSG_PEEK) != kLf) return;
  const std::optional<uint8_t> end = ReceiveByte(fd_, 0);
  if (end == kCr && Readable(fd_, kNoWait)) {
    const std::optional<uint8_t> next = ReceiveByte(fd_, MSG_PEEK);
    if (next == kLf || next == kNul) ReceiveByte(fd_, 0);
  }
}

// Waits, peeks, feeds, and takes from the socket what was fed.
bool TelnetLineReader::ReadUntilDone(Deadline deadline) {
  while (!line_.Done()) {
    // The prompt and every echo so far go out in one write, once nothing more
    // has come to echo, before the wait; a caller who never stops typing gets
    // them in pieces of a bounded size.
    if (!line_.Broken() &&
        (line_.OutputSize() >= LogonLine::kMostOutput || !Readable(fd_, std::chrono::milliseconds(0))))
      Flush();
    lastEnd_ = line_.Broken() ? LineEnd::kGone : AwaitByte(fd_, interruptFd_, deadline);
    if (lastEnd_ != LineEnd::kLine) return false;
    char bytes[kPeekBytes];
    const ssize_t n = recv(fd_, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      lastEnd_ = LineEnd::kGone;
      return false;
    }
    size_t fed = line_.Feed(std::string_view(bytes, static_cast<size_t>(n)));
    while (fed > 0) {  // what was fed is taken off the socket, and no more
      const ssize_t got = recv(fd_, bytes, fed, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      fed -= static_cast<size_t>(got);
    }
  }
  lastEnd_ = LineEnd::kLine;
  return true;
}

// The last line ended on its CR, so libtelnet stands between commands: a LF or NUL
// next is plain data and may be taken past it.
void TelnetLineReader::TakeLineEnd() {
  Flush();
  if (!line_.AfterCr() || !Readable(fd_, kLineEndWait)) return;
  const std::optional<uint8_t> next = ReceiveByte(fd_, MSG_PEEK);
  if (next == kLf || next == kNul) ReceiveByte(fd_, 0);
  line_.ForgetCr();
}

}  // namespace node::host
