// The web door: a page with a terminal in it, and a WebSocket that carries the
// call. A process of its own (the web listener's) speaks HTTP and WebSocket on
// libwebsockets and relays each call's bytes over a socket pair; the other end
// goes to the accept loop, which admits it as a telnet connection is admitted
// (the same limits, refusals and log-on, without telnet) and tells nothing back
// but bytes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace node::host {

struct WebOptions {
  std::string listen;  // HOST:PORT; empty: no web listener (unless inherited)
  int inherited = -1;  // a listening socket systemd handed on, taken instead of listen
  bool allowRemote = false;
  std::string trustProxy;  // the one proxy whose X-Forwarded-For is believed; empty: none
  std::string bbsName;     // shown on the page
};

// The largest WebSocket message the relay takes whole; the rest of a longer one
// is dropped, and the call goes on.
constexpr size_t kMostWebMessage = 4096;

// A web caller handed to the accept loop: the call's end of the relay, and the
// address its limits count (the peer's, or the trusted proxy's caller's).
struct WebCaller {
  int fd = -1;
  std::string address;
};

class WebListener {
 public:
  // Listens on options.listen (loopback unless allowRemote) or on the inherited
  // socket, reads the page's files from WebRoot (web/ beside this program, or the
  // installed share/vorli/web) and starts the listener's process. HostError for
  // what keeps it from starting.
  explicit WebListener(const WebOptions& options);
  ~WebListener();
  WebListener(const WebListener&) = delete;
  WebListener& operator=(const WebListener&) = delete;

  // Readable when callers were handed over; -1 once the listener takes no more.
  int HandoverFd() const { return control_; }
  // The callers handed over since the last call (each fd is the caller's to close).
  std::vector<WebCaller> TakeCallers();
  // No more web callers: the listener's process closes its socket, relays the
  // calls still on until they end, then exits.
  void StopTaking();
  // True when `pid` was the listener's process (reaped by the accept loop).
  bool Reaped(pid_t pid);
  bool Running();
  // In a call's own process: nothing of the listener is kept.
  void CloseInChild();
  // "HOST:PORT" it listens on, as the log shows it.
  const std::string& Shown() const { return shown_; }

 private:
  int control_ = -1;
  pid_t pid_ = -1;
  std::string shown_;
};

}  // namespace node::host
