// The connection to the caller, as VORLI_REMOTE names it: a telnet socket, a raw
// descriptor (a pty or a socket pair), standard input and output, or none at all
// for a local logon. Output is queued and written out in one go at each flush;
// what the caller does not take at once stays queued, up to a bound, and a caller
// who takes none of it for the write timeout is taken for gone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace node {

enum class LinkKind { kLocal, kStdio, kRaw, kTelnet };

struct RemoteSetting {
  LinkKind kind = LinkKind::kLocal;
  int fd = -1;  // raw and telnet: the inherited descriptor
  friend bool operator==(const RemoteSetting&, const RemoteSetting&) = default;
};

// "telnet:FD", "raw:FD", "stdio" or "local"; nothing, with a one-line reason in
// `error`, for anything else.
std::optional<RemoteSetting> ParseRemote(std::string_view value, std::string& error);

// How long a caller may take none of the door's output when nothing else is set.
constexpr std::chrono::milliseconds kDefaultWriteTimeout{90'000};

using LinkClock = std::function<std::chrono::steady_clock::time_point()>;

// How long a caller may take nothing of what is queued for it, and how much is
// queued for it before the door waits for the caller.
struct LinkLimits {
  std::chrono::milliseconds writeTimeout = kDefaultWriteTimeout;  // 0: as long as it takes
  size_t mostQueued = 64 * 1024;
  LinkClock clock;  // empty: the steady clock (tests give their own)
};

class Link {
 public:
  virtual ~Link() = default;
  // Queues bytes for the caller (for telnet: IAC doubled). Nothing goes out before Flush.
  virtual void Send(std::string_view bytes) = 0;
  // Writes what the caller takes without waiting; waits only while more than
  // LinkLimits::mostQueued is queued, until it is all out. A caller that is gone,
  // or has taken nothing for the write timeout, makes the link closed and the
  // queue is dropped.
  virtual void Flush() = 0;
  // Writes everything queued, waiting as long as the caller takes some of it
  // within each write timeout (the door's last screen, before it ends). A
  // signal ends a wait of Flush or Drain early, the rest still queued.
  virtual void Drain() { Flush(); }
  // Output queued that the caller has not taken yet, and the descriptor it goes to.
  virtual bool OutputPending() const { return false; }
  virtual int OutputFd() const { return -1; }
  // While output is pending: when the caller is taken for gone unless it takes
  // some of it first (nothing: no write timeout).
  virtual std::optional<std::chrono::steady_clock::time_point> WriteDeadline() const { return std::nullopt; }
  // Reads what the caller sent, once the input descriptor is readable, and hands
  // the caller's own bytes (telnet commands removed) to `sink`. At the end of
  // input or on an error the link becomes closed.
  virtual void Receive(const std::function<void(std::string_view)>& sink) = 0;
  virtual int InputFd() const = 0;  // -1: no input of its own (a local logon)
  virtual bool IsOpen() const = 0;
  // Bytes written to the caller so far, and the write calls it took (for measurements).
  virtual size_t BytesSent() const = 0;
  virtual size_t WriteCalls() const = 0;
};

// The link neither closes the descriptors nor changes their flags: they are
// inherited, and shared with whoever else holds them.
std::unique_ptr<Link> MakeLink(const RemoteSetting& spec, LinkLimits limits = {});

}  // namespace node
