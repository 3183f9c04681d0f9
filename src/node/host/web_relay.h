// The web listener's WebSocket relay: each call's state lives in libwebsockets'
// per-session data (the page's WebSocket and the call's end each point at their
// relay); the relays themselves are owned here, by the ticket the accept loop
// knows the call by. Bytes only move: binary messages both ways, a text message
// dropped, a message cut at kMostWebMessage, at most kMostHeld held each way
// before the other side is paused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "node/host/listener.h"
#include "node/host/web_page.h"

struct lws;
struct lws_vhost;

namespace node::host::web {

struct Relay;

// The page's WebSocket's per-session data: the address its limits count (once
// its handshake passed), its relay (once its call began).
struct PageSession {
  Relay* relay;
  char address[kMostAddress];
};
// The call's end's per-session data.
struct CallSession {
  Relay* relay;
};

class Relays {
 public:
  // What the relays need of the listener's process: where a call's end is
  // adopted and handed over, and the accept loop's notes, read before a call's
  // end is taken for its end (a refusal comes first).
  struct Process {
    lws_vhost* vhost = nullptr;
    const char* callProtocol = nullptr;
    int control = -1;
    std::function<void()> takeNotes;
  };
  explicit Relays(Process process);
  ~Relays();
  Relays(const Relays&) = delete;
  Relays& operator=(const Relays&) = delete;

  // A WebSocket past its handshake: a socket pair, its other end handed to the
  // accept loop with a ticket of its own. -1 (with a close reason) when it cannot be.
  int Begin(lws* page, PageSession& session, bool taking);
  void FromPage(PageSession& session, lws* page, const char* bytes, size_t count);
  int ToPage(PageSession& session, lws* page);  // the page can take more
  // The page has gone: the call's end is shut, as from a dropped carrier.
  void PageGone(PageSession& session);
  void FromCall(CallSession& session);
  void ToCall(CallSession& session);  // the call's end can take more
  void CallGone(CallSession& session);
  // The accept loop turned the call of `ticket` away: the page gets the line,
  // then a close with the reason.
  void Refused(uint32_t ticket, Refusal refusal);
  size_t Count() const { return byTicket_.size(); }

 private:
  void ForgetIfDone(Relay& relay);

  Process process_;
  std::map<uint32_t, std::unique_ptr<Relay>> byTicket_;
  uint32_t lastTicket_ = 0;
};

}  // namespace node::host::web
