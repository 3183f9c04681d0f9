// The connection to the caller, as VORLI_REMOTE names it: a telnet socket, a raw
// descriptor (a pty or a socket pair), standard input and output, or none at all
// for a local logon. Output is queued and written out in one go at each flush.
#pragma once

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

class Link {
 public:
  virtual ~Link() = default;
  // Queues bytes for the caller (for telnet: IAC doubled). Nothing goes out before Flush.
  virtual void Send(std::string_view bytes) = 0;
  // Writes everything queued; a caller that is gone makes the link closed.
  virtual void Flush() = 0;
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
std::unique_ptr<Link> MakeLink(const RemoteSetting& spec);

}  // namespace node
