// The web door: a page with a terminal in it, and a WebSocket that carries the
// call. A process of its own (the web listener's) speaks HTTP and WebSocket on
// libwebsockets and relays each call's bytes over a socket pair; the other end
// goes to the accept loop, which admits it as a telnet connection is admitted
// (the same limits, refusals and log-on, without telnet) and tells a refusal back
// as a note of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "node/host/listener.h"
#include "node/host/roles.h"

namespace node::host {

struct WebOptions {
  std::string listen;  // HOST:PORT; empty: no web listener (unless inherited)
  int inherited = -1;  // a listening socket systemd handed on, taken instead of listen
  bool allowRemote = false;
  std::string trustProxy;  // the one proxy whose X-Forwarded-For is believed; empty: none
  std::string bbsName;     // shown on the page
  // The host names (or numeric addresses) a WebSocket's Host may name, as the
  // sysop lists them (--web-host); none listed: the loopback names alone.
  std::vector<std::string> hosts;
};

// The largest WebSocket message the relay takes whole; the rest of a longer one
// is dropped, and the call goes on.
constexpr size_t kMostWebMessage = 4096;

// The web listener's notes to the accept loop: a call handed over (this header,
// the address to count after it, the call's end as SCM_RIGHTS); and back: the
// call of that ticket refused, for what reason.
struct HandoverHeader {
  uint32_t ticket = 0;
};
struct RefusalNote {
  uint32_t ticket = 0;
  Refusal refusal = Refusal::kBusy;
};

// The web door as the accept loop sees it: a listener whose connections are the
// calls the web listener's process hands over, and who tells a refused page itself.
class WebListener : public Listener {
 public:
  // Listens on options.listen (loopback unless allowRemote) or on the inherited
  // socket, reads the page's files from WebRoot (web/ beside this program, or the
  // installed share/vorli/web) and starts the listener's process. HostError for
  // what keeps it from starting.
  explicit WebListener(const WebOptions& options);
  ~WebListener() override;
  // Starts the listener's process (the web role) with the listening socket.
  void Start();

  int Fd() const override { return control_; }
  Intake Take(std::vector<Incoming>& into) override;
  bool RefusesItself() const override { return true; }
  void Refuse(Incoming& incoming, Refusal refusal) override;
  // No more web callers: the listener's process closes its socket, relays the
  // calls still on until they end, then exits.
  void Close() override;

  // True when `pid` was the listener's process (reaped by the accept loop with
  // `status`). One that ends while web callers are taken is logged and started
  // again, up to kMostRestarts times a minute; past that, or when it cannot be
  // started, Failed() and serve stops with an error (for systemd to restart it).
  static constexpr size_t kMostRestarts = 5;
  bool Reaped(pid_t pid, int status);
  bool Failed() const { return failed_; }
  bool Running();
  // "HOST:PORT" it listens on, as the log shows it.
  const std::string& Shown() const { return shown_; }

 private:
  int listenFd_ = -1;  // kept for a start again, until Close
  bool closing_ = false, failed_ = false;
  std::vector<std::chrono::steady_clock::time_point> restarts_;  // within the last minute
  WebOptions options_;
  int control_ = -1;
  pid_t pid_ = -1;
  std::string shown_;
};

}  // namespace node::host
