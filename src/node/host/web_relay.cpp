// Each call's relay between its WebSocket and its end of a socket pair.
#include "node/host/web_relay.h"

#include <libwebsockets.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "node/host/web_listener.h"

namespace node::host::web {
namespace {

constexpr size_t kMostHeld = 64 * 1024;  // held each way before the other side is paused
constexpr int kCloseSeconds = 10;        // for the last bytes to reach a page that has stopped reading
constexpr int kCloseRefused = 4001;      // the call was refused; the reason is the line
constexpr const char* kStopping = "The BBS is shutting down. Please call again later.";

void Pause(lws* wsi, bool& paused, bool pause) {
  if (paused == pause || wsi == nullptr) return;
  paused = pause;
  lws_rx_flow_control(wsi, pause ? 0 : 1);
}

void Close(lws* wsi) {
  if (wsi != nullptr) lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
}

void CloseRefused(lws* page, std::string reason) {
  lws_close_reason(page, static_cast<lws_close_status>(kCloseRefused), reinterpret_cast<unsigned char*>(reason.data()),
                   reason.size());
}

}  // namespace

struct Relay {
  uint32_t ticket = 0;  // the accept loop's name for it
  lws* page = nullptr;  // the WebSocket
  lws* call = nullptr;  // the call's end of the socket pair, adopted
  int callFd = -1;
  std::string address;
  std::string toPage;  // UTF-8, for the page
  std::string toCall;  // for the call
  size_t messageBytes = 0;
  bool callEnded = false;
  bool pagePaused = false, callPaused = false;
  bool toldText = false, toldLong = false;
  std::optional<Refusal> refusal;  // the accept loop turned the call away
};

namespace {

// The call's end is shut both ways: the log-on or the door reads the end of its
// input, as from a dropped carrier.
void EndCallSide(Relay& relay) {
  if (relay.callFd >= 0) shutdown(relay.callFd, SHUT_RDWR);
  Close(relay.call);
}

void FlushToCall(Relay& relay) {
  while (!relay.toCall.empty() && relay.callFd >= 0) {
    const ssize_t n = send(relay.callFd, relay.toCall.data(), relay.toCall.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    relay.toCall.erase(0, static_cast<size_t>(n));
  }
  if (!relay.toCall.empty() && relay.call != nullptr) lws_callback_on_writable(relay.call);
  if (relay.toCall.size() >= kMostHeld) Pause(relay.page, relay.pagePaused, true);
  if (relay.toCall.size() < kMostHeld / 2) Pause(relay.page, relay.pagePaused, false);
}

// How the page is told the call has ended: refused with the accept loop's
// reason (its line is the close's reason too), else a normal close.
void CloseReason(const Relay& relay, lws* wsi) {
  if (relay.refusal) {
    std::string reason = Trimmed(RefusalLine(*relay.refusal));
    reason.erase(0, reason.find_first_not_of("\r\n"));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return CloseRefused(wsi, reason);
  }
  static const char kEnded[] = "call ended";
  lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, reinterpret_cast<unsigned char*>(const_cast<char*>(kEnded)),
                   sizeof kEnded - 1);
}

}  // namespace

Relays::Relays(Process process) : process_(std::move(process)) {}
Relays::~Relays() = default;

int Relays::Begin(lws* page, PageSession& session, bool taking) {
  auto relay = std::make_unique<Relay>();
  relay->page = page;
  relay->address = session.address[0] != '\0' ? session.address : "?";
  relay->ticket = ++lastTicket_;
  int ends[2];
  if (!taking || socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    CloseRefused(page, kStopping);
    return -1;
  }
  const HandoverHeader header{relay->ticket};
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec parts[2] = {{const_cast<HandoverHeader*>(&header), sizeof header},
                    {const_cast<char*>(relay->address.data()), relay->address.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(rights), &ends[1], sizeof(int));
  const bool handed = sendmsg(process_.control, &message, MSG_NOSIGNAL) >= 0;
  close(ends[1]);
  lws_sock_file_fd_type fd{};
  fd.filefd = ends[0];
  lws* call =
      handed ? lws_adopt_descriptor_vhost(process_.vhost, LWS_ADOPT_RAW_FILE_DESC, fd, process_.callProtocol, nullptr)
             : nullptr;
  auto* callSession = call != nullptr ? static_cast<CallSession*>(lws_wsi_user(call)) : nullptr;
  if (callSession == nullptr) {
    if (call == nullptr) close(ends[0]);
    Close(call);
    CloseRefused(page, kStopping);
    return -1;
  }
  relay->call = call;
  relay->callFd = ends[0];
  callSession->relay = relay.get();
  session.relay = relay.get();
  byTicket_[relay->ticket] = std::move(relay);
  return 0;
}

void Relays::FromPage(PageSession& session, lws* page, const char* bytes, size_t count) {
  if (session.relay == nullptr) return;
  Relay& relay = *session.relay;
  if (lws_is_first_fragment(page)) relay.messageBytes = 0;
  if (!lws_frame_is_binary(page)) {
    if (!relay.toldText) Log(relay.address, "a text message from the page dropped (keys come as binary)");
    relay.toldText = true;
    return;
  }
  const size_t room = relay.messageBytes >= kMostWebMessage ? 0 : kMostWebMessage - relay.messageBytes;
  relay.messageBytes += count;
  if (count > room) {
    if (!relay.toldLong)
      Log(relay.address, "a message over " + std::to_string(kMostWebMessage) + " bytes: the rest of it dropped");
    relay.toldLong = true;
    count = room;
  }
  relay.toCall.append(bytes, count);  // the log-on and the door take UTF-8 for themselves
  FlushToCall(relay);
}

int Relays::ToPage(PageSession& session, lws* page) {
  if (session.relay == nullptr) return 0;
  Relay& relay = *session.relay;
  if (relay.callEnded) lws_set_timeout(page, PENDING_TIMEOUT_CLOSE_SEND, kCloseSeconds);
  if (!relay.toPage.empty()) {
    const size_t n = std::min(relay.toPage.size(), kChunk);
    unsigned char frame[LWS_PRE + kChunk];
    std::memcpy(frame + LWS_PRE, relay.toPage.data(), n);
    if (lws_write(page, frame + LWS_PRE, n, LWS_WRITE_BINARY) < static_cast<int>(n)) return -1;
    relay.toPage.erase(0, n);
    if (relay.toPage.size() < kMostHeld / 2 && !relay.callEnded) Pause(relay.call, relay.callPaused, false);
    if (!relay.toPage.empty() || relay.callEnded) lws_callback_on_writable(page);
    return 0;
  }
  if (!relay.callEnded) return 0;
  CloseReason(relay, page);
  return -1;
}

void Relays::PageGone(PageSession& session) {
  if (session.relay == nullptr) return;
  Relay& relay = *session.relay;
  session.relay = nullptr;
  EndCallSide(relay);
  relay.page = nullptr;
  ForgetIfDone(relay);
}

void Relays::FromCall(CallSession& session) {
  if (session.relay == nullptr) return;
  Relay& relay = *session.relay;
  if (relay.toPage.size() >= kMostHeld) {
    Pause(relay.call, relay.callPaused, true);
    return;
  }
  char bytes[kChunk];
  const ssize_t n = recv(relay.callFd, bytes, sizeof bytes, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    if (process_.takeNotes) process_.takeNotes();  // a refusal comes before the accept loop closes its end
    if (session.relay == nullptr) return;
    relay.callEnded = true;
    EndCallSide(relay);
  } else {
    relay.toPage.append(bytes, static_cast<size_t>(n));  // UTF-8 already: the log-on found the page's terminal one
  }
  if (relay.page != nullptr) lws_callback_on_writable(relay.page);
}

void Relays::ToCall(CallSession& session) {
  if (session.relay != nullptr) FlushToCall(*session.relay);
}

void Relays::CallGone(CallSession& session) {
  if (session.relay == nullptr) return;
  Relay& relay = *session.relay;
  session.relay = nullptr;
  if (!relay.callEnded && relay.page != nullptr) {
    relay.callEnded = true;
    lws_callback_on_writable(relay.page);
  }
  relay.call = nullptr;
  relay.callFd = -1;
  ForgetIfDone(relay);
}

void Relays::Refused(uint32_t ticket, Refusal refusal) {
  const auto found = byTicket_.find(ticket);
  if (found == byTicket_.end()) return;
  Relay& relay = *found->second;
  relay.refusal = refusal;
  relay.toPage = RefusalLine(refusal);
  relay.callEnded = true;
  EndCallSide(relay);
  if (relay.page != nullptr) lws_callback_on_writable(relay.page);
}

void Relays::ForgetIfDone(Relay& relay) {
  if (relay.page == nullptr && relay.call == nullptr) byTicket_.erase(relay.ticket);
}

}  // namespace node::host::web
