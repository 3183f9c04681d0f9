// Each accepted connection's gate between its socket and libwebsockets.
#include "node/host/web_gate.h"

#include <libwebsockets.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "node/host/web_page.h"

namespace node::host::web {
namespace {

constexpr size_t kMostHeld = 64 * 1024;  // held each way before the other side is paused

// The client's address of each gated connection, by libwebsockets' descriptor;
// a number used again is given the new connection's address.
std::map<int, std::string>& Peers() {
  static std::map<int, std::string> peers;
  return peers;
}

void Close(lws* wsi) {
  if (wsi != nullptr) lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
}

void Pause(lws* wsi, bool& paused, bool pause) {
  if (paused == pause || wsi == nullptr) return;
  paused = pause;
  lws_rx_flow_control(wsi, pause ? 0 : 1);
}

}  // namespace

struct Gate {
  std::string address;
  int clientFd = -1, serverFd = -1;  // the client's socket; the gate's end of the pair
  lws* client = nullptr;
  lws* server = nullptr;
  std::string toServer, toClient;
  ClientStream stream;
  bool clientEnded = false, serverEnded = false, serverShut = false, closing = false;
  bool clientPaused = false, serverPaused = false;
};

Gates::Gates(lws_vhost* vhost, const char* gateProtocol, std::string trustProxy)
    : vhost_(vhost), protocol_(gateProtocol), trustProxy_(std::move(trustProxy)) {}
Gates::~Gates() = default;

void Gates::Take(int fd, const std::string& address) {
  size_t& mine = perAddress_[address];
  const bool overTotal = gates_.size() >= kMostConnections;
  const bool overMine = mine >= kMostPerAddress && (trustProxy_.empty() || NormalAddress(address) != trustProxy_);
  if (overTotal || overMine) {
    if (overTotal && !toldTotal_)
      Log(address, "refused: " + std::to_string(kMostConnections) + " connections open; new ones closed until fewer");
    else if (overMine && !toldAddress_[address])
      Log(address, "refused: " + std::to_string(kMostPerAddress) +
                       " connections open from this address; new ones closed until fewer");
    toldTotal_ = toldTotal_ || overTotal;
    if (overMine) toldAddress_[address] = true;
    if (mine == 0) perAddress_.erase(address);
    close(fd);
    return;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    if (mine == 0) perAddress_.erase(address);
    close(fd);
    return;
  }
  auto gate = std::make_unique<Gate>();
  gate->address = address;
  lws_sock_file_fd_type desc{};
  desc.filefd = fd;
  gate->client = lws_adopt_descriptor_vhost(vhost_, LWS_ADOPT_RAW_FILE_DESC, desc, protocol_, nullptr);
  desc.filefd = ends[0];
  gate->server = gate->client != nullptr
                     ? lws_adopt_descriptor_vhost(vhost_, LWS_ADOPT_RAW_FILE_DESC, desc, protocol_, nullptr)
                     : nullptr;
  auto* clientSession = gate->client != nullptr ? static_cast<GateSession*>(lws_wsi_user(gate->client)) : nullptr;
  auto* serverSession = gate->server != nullptr ? static_cast<GateSession*>(lws_wsi_user(gate->server)) : nullptr;
  Peers()[ends[1]] = address;
  if (clientSession == nullptr || serverSession == nullptr || lws_adopt_socket_vhost(vhost_, ends[1]) == nullptr) {
    if (gate->client == nullptr) close(fd);
    if (gate->server == nullptr) close(ends[0]);
    Close(gate->client);
    Close(gate->server);
    if (mine == 0) perAddress_.erase(address);
    return;  // its wsis (if any) close with no gate to tell
  }
  gate->clientFd = fd;
  gate->serverFd = ends[0];
  clientSession->gate = gate.get();
  serverSession->gate = gate.get();
  ++mine;
  gates_[gate.get()] = std::move(gate);
}

int Gates::OnGate(lws* wsi, int reason, GateSession* session) {
  if (session == nullptr || session->gate == nullptr) return 0;
  Gate& gate = *session->gate;
  switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE:
      if (wsi == gate.client) FromClient(gate);
      if (wsi == gate.server) FromServer(gate);
      return 0;
    case LWS_CALLBACK_RAW_WRITEABLE_FILE: Flush(gate); return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
    case LWS_CALLBACK_WSI_DESTROY:
      session->gate = nullptr;
      Gone(gate, wsi);
      return 0;
    default: return 0;
  }
}

void Gates::FromClient(Gate& gate) {
  if (gate.toServer.size() >= kMostHeld) return Pause(gate.client, gate.clientPaused, true);
  char bytes[kChunk];
  const ssize_t n = recv(gate.clientFd, bytes, sizeof bytes, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    gate.clientEnded = true;
    Pause(gate.client, gate.clientPaused, true);  // nothing more to read
    return Flush(gate);
  }
  if (!gate.stream.Feed(std::string_view(bytes, static_cast<size_t>(n)), gate.toServer)) {
    Log(gate.address, std::string("refused: ") + gate.stream.Refused() + "; hung up");
    gate.closing = true;
    Close(gate.client);
    Close(gate.server);
    return;
  }
  Flush(gate);
}

void Gates::FromServer(Gate& gate) {
  if (gate.toClient.size() >= kMostHeld) return Pause(gate.server, gate.serverPaused, true);
  char bytes[kChunk];
  const ssize_t n = recv(gate.serverFd, bytes, sizeof bytes, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    gate.serverEnded = true;
    Pause(gate.server, gate.serverPaused, true);
  } else {
    gate.toClient.append(bytes, static_cast<size_t>(n));
  }
  Flush(gate);
}

// What is held goes on as far as each side takes it; a side that has ended is
// passed on once what came before it has gone.
void Gates::Flush(Gate& gate) {
  if (gate.closing) return;
  auto send = [](int fd, std::string& held, lws* wsi) {
    while (!held.empty() && fd >= 0) {
      const ssize_t n = ::send(fd, held.data(), held.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) held.clear();  // that side is gone; its close follows
      if (n <= 0) break;
      held.erase(0, static_cast<size_t>(n));
    }
    if (!held.empty() && wsi != nullptr) lws_callback_on_writable(wsi);
  };
  send(gate.serverFd, gate.toServer, gate.server);
  send(gate.clientFd, gate.toClient, gate.client);
  if (!gate.clientEnded) {
    if (gate.toServer.size() >= kMostHeld) Pause(gate.client, gate.clientPaused, true);
    if (gate.toServer.size() < kMostHeld / 2) Pause(gate.client, gate.clientPaused, false);
  }
  if (!gate.serverEnded) {
    if (gate.toClient.size() >= kMostHeld) Pause(gate.server, gate.serverPaused, true);
    if (gate.toClient.size() < kMostHeld / 2) Pause(gate.server, gate.serverPaused, false);
  }
  if (gate.clientEnded && gate.toServer.empty() && !gate.serverShut && gate.serverFd >= 0) {
    shutdown(gate.serverFd, SHUT_WR);  // libwebsockets reads the end of the client's input
    gate.serverShut = true;
  }
  if (gate.serverEnded && gate.toClient.empty()) {
    gate.closing = true;
    Close(gate.client);
    Close(gate.server);
  }
}

void Gates::Gone(Gate& gate, lws* wsi) {
  if (wsi == gate.client) {
    gate.client = nullptr;
    gate.clientFd = -1;
    gate.closing = true;
    Close(gate.server);  // the client is gone: so is its connection to libwebsockets
  }
  if (wsi == gate.server) {
    gate.server = nullptr;
    gate.serverFd = -1;
    gate.serverEnded = true;
    if (gate.toClient.empty() || gate.closing) {
      gate.closing = true;
      Close(gate.client);
    }
  }
  if (gate.client != nullptr || gate.server != nullptr) return;
  const auto mine = perAddress_.find(gate.address);
  if (mine != perAddress_.end() && --mine->second < kMostPerAddress) toldAddress_.erase(gate.address);
  if (mine != perAddress_.end() && mine->second == 0) perAddress_.erase(mine);
  gates_.erase(&gate);
  if (gates_.size() < kMostConnections) toldTotal_ = false;
}

std::string GatedPeer(int fd) {
  const auto found = Peers().find(fd);
  return found == Peers().end() ? std::string() : found->second;
}

}  // namespace node::host::web
