// The connection to the caller: VORLI_REMOTE parsed, and the four kinds of link
// (local, stdio, raw descriptor, telnet server on libtelnet) with batched output.
#include "node/link.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace node {
namespace {

constexpr int kMaxDescriptor = 65535;
constexpr size_t kReadChunk = 4096;
constexpr int kStdinFd = 0;
constexpr int kStdoutFd = 1;
constexpr std::string_view kTelnetPrefix = "telnet:";
constexpr std::string_view kRawPrefix = "raw:";

std::string SyntaxError(std::string_view value) {
  return "VORLI_REMOTE: \"" + std::string(value) + "\" is not telnet:FD, raw:FD, stdio or local";
}

// Plain decimal digits only: no sign, no blanks, nothing after the number.
std::optional<int> ParseDescriptor(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int fd = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    fd = fd * 10 + (c - '0');
    if (fd > kMaxDescriptor) return std::nullopt;
  }
  return fd;
}

// A caller who hangs up must show as EPIPE on the next write, not kill the door.
void IgnoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// A local logon: the caller sits at the local console, so nothing goes out.
class LocalLink final : public Link {
 public:
  void Send(std::string_view) override {}
  void Flush() override {}
  void Receive(const std::function<void(std::string_view)>&) override {}
  int InputFd() const override { return -1; }
  bool IsOpen() const override { return true; }
  size_t BytesSent() const override { return 0; }
  size_t WriteCalls() const override { return 0; }
};

// Bytes as they are, in on one descriptor and out on another (the same one for a
// socket or a pty). The descriptors stay the caller's: they are inherited, and
// their flags are shared with whoever else holds them, so they are never changed:
// a socket is written with MSG_DONTWAIT, anything else only once poll says it
// has room, and in small pieces.
class DescriptorLink : public Link {
 public:
  DescriptorLink(int inFd, int outFd, LinkLimits limits) : inFd_(inFd), outFd_(outFd), limits_(std::move(limits)) {
    IgnoreBrokenPipes();
    if (!limits_.clock) limits_.clock = [] { return std::chrono::steady_clock::now(); };
  }

  void Send(std::string_view bytes) override {
    if (!outputBroken_) Queue(bytes);
  }

  // Output still goes out after the caller's input ended (a half-closed socket, the
  // last screen before a hang-up); only a failed write or the write timeout drops it.
  void Flush() override { WriteOut(queue_.size() - sent_ > limits_.mostQueued); }
  void Drain() override { WriteOut(true); }

  void Receive(const std::function<void(std::string_view)>& sink) override {
    if (inputEnded_) return;
    std::array<char, kReadChunk> buffer;
    const ssize_t n = read(inFd_, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) inputEnded_ = true;
      return;
    }
    if (n == 0) {
      inputEnded_ = true;
      return;
    }
    Decode(std::string_view(buffer.data(), static_cast<size_t>(n)), sink);
  }

  int InputFd() const override { return inFd_; }
  bool IsOpen() const override { return !inputEnded_ && !outputBroken_; }
  size_t BytesSent() const override { return bytesSent_; }
  size_t WriteCalls() const override { return writeCalls_; }
  bool OutputPending() const override { return !outputBroken_ && sent_ < queue_.size(); }
  int OutputFd() const override { return outFd_; }
  std::optional<std::chrono::steady_clock::time_point> WriteDeadline() const override {
    if (!OutputPending() || !stuckSince_ || limits_.writeTimeout.count() == 0) return std::nullopt;
    return *stuckSince_ + limits_.writeTimeout;
  }

 protected:
  virtual void Decode(std::string_view bytes, const std::function<void(std::string_view)>& sink) { sink(bytes); }
  void Queue(std::string_view bytes) { queue_.append(bytes); }
  void Close() { inputEnded_ = outputBroken_ = true; }
  bool Open() const { return IsOpen(); }

 private:
  // Writes what the caller takes; with `wait`, waits for room until the queue is
  // empty. The write timeout counts from the first write the caller took nothing
  // of, and starts again with every byte it takes.
  void WriteOut(bool wait) {
    while (!outputBroken_ && sent_ < queue_.size()) {
      const ssize_t n = WriteSome();
      if (n > 0) {
        sent_ += static_cast<size_t>(n);
        bytesSent_ += static_cast<size_t>(n);
        stuckSince_.reset();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        outputBroken_ = true;
        break;
      }
      const auto now = limits_.clock();
      if (!stuckSince_) stuckSince_ = now;
      const std::optional<std::chrono::steady_clock::time_point> deadline = WriteDeadline();
      if (deadline && now >= *deadline) {
        outputBroken_ = true;  // the caller has taken nothing for the write timeout
        break;
      }
      // A signal (the BBS's hang-up or stop) ends the wait too: the door ends at
      // its next wait then, with what is left still queued.
      if (!wait || !WaitWritable(deadline ? std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count() : -1))
        break;
    }
    if (outputBroken_ || sent_ == queue_.size()) {
      queue_.clear();
      sent_ = 0;
      stuckSince_.reset();
    } else if (sent_ >= kCompactAt) {
      queue_.erase(0, sent_);
      sent_ = 0;
    }
  }

  // One write of what is queued, never waiting: -1 with EAGAIN when there is no room.
  ssize_t WriteSome() {
    const char* data = queue_.data() + sent_;
    const size_t size = queue_.size() - sent_;
    ++writeCalls_;
    if (!notSocket_) {
      const ssize_t n = send(outFd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0 || errno != ENOTSOCK) return n;
      notSocket_ = true;
    }
    pollfd p{outFd_, POLLOUT, 0};
    int ready;
    while ((ready = poll(&p, 1, 0)) < 0 && errno == EINTR) {}
    if (ready == 0) {
      errno = EAGAIN;
      return -1;
    }
    return write(outFd_, data, std::min(size, kPieceWithRoom));
  }

  // False when a signal came first.
  bool WaitWritable(long long millis) const {
    pollfd p{outFd_, POLLOUT, 0};
    return poll(&p, 1, static_cast<int>(std::min<long long>(millis, kMostPollMillis))) >= 0 || errno != EINTR;
  }

  static constexpr size_t kCompactAt = 64 * 1024;
  // What a descriptor other than a socket is written in, once poll says it has room.
  static constexpr size_t kPieceWithRoom = 512;
  static constexpr long long kMostPollMillis = 60'000;
  int inFd_;
  int outFd_;
  LinkLimits limits_;
  bool inputEnded_ = false;
  bool outputBroken_ = false;
  bool notSocket_ = false;
  std::string queue_;
  size_t sent_ = 0;  // of queue_, already written
  std::optional<std::chrono::steady_clock::time_point> stuckSince_;
  size_t bytesSent_ = 0;
  size_t writeCalls_ = 0;
};

// What this server agrees to when the client asks: echo and go-ahead
// suppression on our side (character mode without local echo), binary both
// ways; everything else is refused, which ends each exchange at once.
const telnet_telopt_t kTelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// A telnet server over the descriptor. libtelnet only doubles IAC on the way
// out and strips commands on the way in; line ends are left as they are in
// both directions (the door writes CR LF itself, its key decoder takes CR NUL
// and CR LF as one Enter).
class TelnetLink final : public DescriptorLink {
 public:
  TelnetLink(int fd, LinkLimits limits)
      : DescriptorLink(fd, fd, std::move(limits)), telnet_(telnet_init(kTelnetOptions, &TelnetLink::OnEvent, 0, this)) {
    if (telnet_ == nullptr) {
      Close();
      return;
    }
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  }
  ~TelnetLink() override {
    if (telnet_ != nullptr) telnet_free(telnet_);
  }
  TelnetLink(const TelnetLink&) = delete;
  TelnetLink& operator=(const TelnetLink&) = delete;

  void Send(std::string_view bytes) override {
    if (Open()) telnet_send(telnet_, bytes.data(), bytes.size());
  }

 private:
  void Decode(std::string_view bytes, const std::function<void(std::string_view)>& sink) override {
    sink_ = &sink;
    telnet_recv(telnet_, bytes.data(), bytes.size());
    sink_ = nullptr;
  }

  static void OnEvent(telnet_t*, telnet_event_t* event, void* self) { static_cast<TelnetLink*>(self)->Handle(*event); }

  void Handle(const telnet_event_t& event) {
    switch (event.type) {
      case TELNET_EV_SEND:  // our data with IAC doubled, and our protocol answers
        Queue(std::string_view(event.data.buffer, event.data.size));
        break;
      case TELNET_EV_DATA:
        if (Open() && sink_ != nullptr) (*sink_)(std::string_view(event.data.buffer, event.data.size));
        break;
      case TELNET_EV_ERROR: Close(); break;
      default:  // negotiation results, subnegotiations, commands: nothing for the door
        break;
    }
  }

  telnet_t* telnet_;
  const std::function<void(std::string_view)>* sink_ = nullptr;
};

}  // namespace

std::optional<RemoteSetting> ParseRemote(std::string_view value, std::string& error) {
  if (value == "stdio") return RemoteSetting{LinkKind::kStdio, -1};
  if (value == "local") return RemoteSetting{LinkKind::kLocal, -1};
  std::optional<int> fd;
  LinkKind kind = LinkKind::kRaw;
  if (value.starts_with(kTelnetPrefix)) {
    kind = LinkKind::kTelnet;
    fd = ParseDescriptor(value.substr(kTelnetPrefix.size()));
  } else if (value.starts_with(kRawPrefix)) {
    fd = ParseDescriptor(value.substr(kRawPrefix.size()));
  }
  if (!fd) {
    error = SyntaxError(value);
    return std::nullopt;
  }
  if (fcntl(*fd, F_GETFD) < 0) {
    error = "VORLI_REMOTE: descriptor " + std::to_string(*fd) + " is not open";
    return std::nullopt;
  }
  return RemoteSetting{kind, *fd};
}

std::unique_ptr<Link> MakeLink(const RemoteSetting& spec, LinkLimits limits) {
  switch (spec.kind) {
    case LinkKind::kStdio: return std::make_unique<DescriptorLink>(kStdinFd, kStdoutFd, std::move(limits));
    case LinkKind::kRaw: return std::make_unique<DescriptorLink>(spec.fd, spec.fd, std::move(limits));
    case LinkKind::kTelnet: return std::make_unique<TelnetLink>(spec.fd, std::move(limits));
    case LinkKind::kLocal: break;
  }
  return std::make_unique<LocalLink>();
}

}  // namespace node
