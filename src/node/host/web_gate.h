// The web listener's gate: every connection it accepts reaches libwebsockets only
// through a gate of its own, a socket pair whose far end libwebsockets serves. The
// gate counts the open connections (kMostConnections in all, kMostPerAddress from
// one address, bar the trusted proxy's; past either a new one is closed at once), hangs up one whose
// request has not come whole within kRequestSeconds, and reads the client's side
// of a WebSocket frame by frame: a frame without the client's mask (which a
// browser always sets) ends the connection before any byte of it is passed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "node/host/web_stream.h"

struct lws;
struct lws_vhost;

namespace node::host::web {

constexpr size_t kMostConnections = 256;  // open HTTP and WebSocket connections in all
constexpr size_t kMostPerAddress = 16;    // of them from one address
constexpr int kRequestSeconds = 10;       // for a request's line and headers (libwebsockets' header timeout)

struct Gate;
// A gate's two ends' per-session data (the client's socket and the gate's end of the pair).
struct GateSession {
  Gate* gate;
};

class Gates {
 public:
  // `trustProxy`: the proxy's address (NormalAddress), counted in the total alone.
  Gates(lws_vhost* vhost, const char* gateProtocol, std::string trustProxy);
  ~Gates();
  Gates(const Gates&) = delete;
  Gates& operator=(const Gates&) = delete;

  // An accepted connection from `address`: closed at once past the caps, else
  // given to libwebsockets through a gate.
  void Take(int fd, const std::string& address);
  // The gate protocol's callbacks.
  int OnGate(lws* wsi, int reason, GateSession* session);
  size_t Count() const { return gates_.size(); }

 private:
  void FromClient(Gate& gate);
  void FromServer(Gate& gate);
  void Flush(Gate& gate);
  void Gone(Gate& gate, lws* wsi);

  lws_vhost* vhost_;
  const char* protocol_;
  std::string trustProxy_;
  std::map<Gate*, std::unique_ptr<Gate>> gates_;
  std::map<std::string, size_t> perAddress_;
  std::map<std::string, bool> toldAddress_;
  bool toldTotal_ = false;
};

// The client's address of the connection libwebsockets serves on `fd` (its end
// of a gate's pair); empty when no gate gave it.
std::string GatedPeer(int fd);

}  // namespace node::host::web
