// The web listener's process: libwebsockets on the listening socket (accepted
// here, adopted by libwebsockets), the page's few files from memory, and for each
// WebSocket a relay to a socket pair whose other end the accept loop takes over
// through a control socket (SCM_RIGHTS, with the address to count). Every
// descriptor it waits on is in libwebsockets' own loop: the listening socket, the
// control socket and each call's end as raw descriptors.
#include "node/host/web_listener.h"

#include <arpa/inet.h>
#include <libwebsockets.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>

#include "node/host/bbs_records.h"
#include "node/host/call_session.h"
#include "node/host/host_file.h"
#include "node/host/host_log.h"
#include "node/host/listen_address.h"
#include "node/host/web_root.h"

namespace node::host {
namespace {

constexpr const char* kWebProtocol = "vorli";  // the page asks for it by name
constexpr const char* kRawProtocol = "vorli-raw";
constexpr const char* kSocketPath = "/ws";
constexpr size_t kChunk = 4096;          // bytes read or sent at once
constexpr size_t kMostHeld = 64 * 1024;  // held each way before the other side is paused
constexpr size_t kMostAddress = 64;      // INET6_ADDRSTRLEN and some
constexpr size_t kMostHeader = 512;      // Origin, Host, X-Forwarded-For
constexpr size_t kMostOpening = 256;     // the call's first bytes, kept to spot a refusal
constexpr int kCloseSeconds = 10;        // for the last bytes to reach a page that has stopped reading
constexpr int kCloseRefused = 4001;      // the call was refused; the reason is the line
constexpr const char* kStopping = "The BBS is shutting down. Please call again later.";

// The page allows only its own origin. xterm.js writes its colours and cell sizes
// into <style> elements it makes, so inline styles are allowed; scripts, fonts
// and connections come from this server alone.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "connect-src 'self'; img-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

struct Asset {
  const char* path;  // as requested
  const char* file;  // in the web/ directory
  const char* type;
  std::string body;
};

// "WHEN web: WHO: WHAT" in the node host's log.
void Log(const std::string& who, const std::string& what) { node::host::Log("web", who + ": " + what); }

// Of an Origin the page did not send, this much is logged.
constexpr size_t kMostOriginShown = 80;

std::string HtmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<Asset> LoadAssets(const std::string& bbsName) {
  const std::filesystem::path dir = WebRoot(ProgramDirectory());
  std::error_code error;
  std::vector<Asset> assets{
      {"/", "index.html", "text/html; charset=utf-8", {}},
      {"/vorli.js", "vorli.js", "text/javascript; charset=utf-8", {}},
      {"/vorli.css", "vorli.css", "text/css; charset=utf-8", {}},
      {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8", {}},
      {"/xterm.css", "xterm.css", "text/css; charset=utf-8", {}},
      {"/dejavu-mono.woff2", "dejavu-mono.woff2", "font/woff2", {}},
  };
  for (Asset& asset : assets) {
    if (!std::filesystem::exists(dir / asset.file, error))
      throw HostError("the web page's file " + (dir / asset.file).string() + " is missing");
    const std::vector<uint8_t> bytes = ReadWholeFile(dir / asset.file);  // any other failure: one line naming it
    asset.body.assign(bytes.begin(), bytes.end());
  }
  std::string& page = assets[0].body;
  const std::string name = HtmlEscaped(bbsName);
  for (size_t at; (at = page.find("{{BBS_NAME}}")) != std::string::npos;) page.replace(at, 12, name);
  return assets;
}

// The address `text` names, in one spelling; empty when it is none.
std::string NormalAddress(std::string_view text) {
  const std::string copy(text);
  unsigned char bytes[sizeof(in6_addr)];
  char shown[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, copy.c_str(), bytes) == 1) return inet_ntop(AF_INET, bytes, shown, sizeof shown);
  if (inet_pton(AF_INET6, copy.c_str(), bytes) == 1) return inet_ntop(AF_INET6, bytes, shown, sizeof shown);
  return {};
}

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

struct Relay {
  lws* page = nullptr;  // the WebSocket
  lws* call = nullptr;  // the call's end of the socket pair, adopted
  int callFd = -1;
  std::string address;
  std::string toPage;   // UTF-8, for the page
  std::string toCall;   // CP437, for the call
  std::string opening;  // the call's first bytes
  size_t fromCall = 0;  // bytes the call sent in all
  size_t messageBytes = 0;
  bool callEnded = false;
  bool pagePaused = false, callPaused = false;
  bool toldText = false, toldLong = false;
};

struct State {
  lws_context* context = nullptr;
  lws_vhost* vhost = nullptr;
  int listenFd = -1;
  lws* listener = nullptr;
  int control = -1;
  lws* controlWsi = nullptr;
  bool taking = true;
  std::string trustProxy;
  std::vector<Asset> assets;
  std::map<lws*, std::string> admitted;           // WebSockets past the handshake: the address to count
  std::map<lws*, std::shared_ptr<Relay>> relays;  // by the WebSocket and by the call's end
  size_t calls = 0;
};
State state;

struct HttpSession {
  const Asset* asset;
  size_t sent;
};

std::string Header(lws* wsi, lws_token_indexes token) {
  char text[kMostHeader];
  const int n = lws_hdr_copy(wsi, text, sizeof text, token);
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

// The WebSocket's Origin must be the page's own: http or https (through a
// proxy) and the very host and port the request was sent to.
bool FromThePage(const std::string& origin, const std::string& host) {
  if (host.empty()) return false;
  for (const char* scheme : {"http://", "https://"})
    if (origin.starts_with(scheme)) {
      const std::string rest = origin.substr(std::strlen(scheme));
      return rest.size() == host.size() && std::equal(rest.begin(), rest.end(), host.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
             });
    }
  return false;
}

// The address the limits count: the peer's; from the trusted proxy only, the
// caller it names, the last entry of X-Forwarded-For (the one that proxy added).
std::string CallerAddress(lws* wsi) {
  char peer[kMostAddress] = "?";
  lws_get_peer_simple(wsi, peer, sizeof peer);
  const std::string address = NormalAddress(peer).empty() ? peer : NormalAddress(peer);
  if (state.trustProxy.empty() || address != state.trustProxy) return address;
  const std::string forwarded = Header(wsi, WSI_TOKEN_X_FORWARDED_FOR);
  const size_t comma = forwarded.rfind(',');
  const std::string last = NormalAddress(Trimmed(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1)));
  return last.empty() ? address : last;
}

void Pause(lws* wsi, bool& paused, bool pause) {
  if (paused == pause || wsi == nullptr) return;
  paused = pause;
  lws_rx_flow_control(wsi, pause ? 0 : 1);
}

void Close(lws* wsi) {
  if (wsi != nullptr) lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
}

// The call's end is shut both ways: the log-on or the door reads the end of its
// input, as from a dropped carrier.
void EndCallSide(Relay& relay) {
  if (relay.callFd >= 0) shutdown(relay.callFd, SHUT_RDWR);
  Close(relay.call);
}

void Forget(lws* wsi) {
  const auto found = state.relays.find(wsi);
  if (found == state.relays.end()) return;
  const std::shared_ptr<Relay> relay = found->second;
  state.relays.erase(found);
  if (relay->page == wsi) relay->page = nullptr;
  if (relay->call == wsi) relay->call = nullptr, relay->callFd = -1;
  if (relay->page == nullptr && relay->call == nullptr) --state.calls;
  if (!state.taking && state.relays.empty()) lws_cancel_service(state.context);  // the loop may end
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

// A WebSocket past its handshake: the socket pair, its other end handed to the
// accept loop.
int BeginCall(lws* wsi) {
  const auto admitted = state.admitted.find(wsi);
  const std::string address = admitted == state.admitted.end() ? "?" : admitted->second;
  if (admitted != state.admitted.end()) state.admitted.erase(admitted);
  auto relay = std::make_shared<Relay>();
  relay->page = wsi;
  relay->address = address;
  int ends[2];
  if (!state.taking || socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    lws_close_reason(wsi, static_cast<lws_close_status>(kCloseRefused),
                     reinterpret_cast<unsigned char*>(const_cast<char*>(kStopping)), std::strlen(kStopping));
    return -1;
  }
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec part{const_cast<char*>(address.data()), address.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(rights), &ends[1], sizeof(int));
  const bool handed = sendmsg(state.control, &message, MSG_NOSIGNAL) >= 0;
  close(ends[1]);
  lws_sock_file_fd_type fd{};
  fd.filefd = ends[0];
  lws* call =
      handed ? lws_adopt_descriptor_vhost(state.vhost, LWS_ADOPT_RAW_FILE_DESC, fd, kRawProtocol, nullptr) : nullptr;
  if (call == nullptr) {
    close(ends[0]);
    lws_close_reason(wsi, static_cast<lws_close_status>(kCloseRefused),
                     reinterpret_cast<unsigned char*>(const_cast<char*>(kStopping)), std::strlen(kStopping));
    return -1;
  }
  relay->call = call;
  relay->callFd = ends[0];
  state.relays[wsi] = relay;
  state.relays[call] = relay;
  ++state.calls;
  return 0;
}

void FromPage(Relay& relay, lws* wsi, const char* bytes, size_t count) {
  if (lws_is_first_fragment(wsi)) relay.messageBytes = 0;
  if (!lws_frame_is_binary(wsi)) {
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

void FromCall(Relay& relay) {
  if (relay.toPage.size() >= kMostHeld) {
    Pause(relay.call, relay.callPaused, true);
    return;
  }
  char bytes[kChunk];
  const ssize_t n = recv(relay.callFd, bytes, sizeof bytes, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    relay.callEnded = true;
    EndCallSide(relay);
  } else {
    const std::string_view got(bytes, static_cast<size_t>(n));
    if (relay.opening.size() < kMostOpening) relay.opening.append(got.substr(0, kMostOpening - relay.opening.size()));
    relay.fromCall += got.size();
    relay.toPage.append(got);  // UTF-8 already: the log-on found the page's terminal to be one
  }
  if (relay.page != nullptr) lws_callback_on_writable(relay.page);
}

// How the page is told the call has ended: refused with the listener's line
// when that was all the call sent, else a normal close.
void CloseReason(const Relay& relay, lws* wsi) {
  for (const char* line : {kBusyLine, kTooManyLine, kTooManyFromAddressLine, kPenaltyLine})
    if (relay.fromCall == std::strlen(line) && relay.opening == line) {
      std::string reason = Trimmed(std::string_view(line).substr(2));
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
      lws_close_reason(wsi, static_cast<lws_close_status>(kCloseRefused),
                       reinterpret_cast<unsigned char*>(reason.data()), reason.size());
      return;
    }
  static const char kEnded[] = "call ended";
  lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, reinterpret_cast<unsigned char*>(const_cast<char*>(kEnded)),
                   sizeof kEnded - 1);
}

int ToPage(Relay& relay, lws* wsi) {
  if (!relay.toPage.empty()) {
    const size_t n = std::min(relay.toPage.size(), kChunk);
    unsigned char frame[LWS_PRE + kChunk];
    std::memcpy(frame + LWS_PRE, relay.toPage.data(), n);
    if (lws_write(wsi, frame + LWS_PRE, n, LWS_WRITE_BINARY) < static_cast<int>(n)) return -1;
    relay.toPage.erase(0, n);
    if (relay.toPage.size() < kMostHeld / 2 && !relay.callEnded) Pause(relay.call, relay.callPaused, false);
    if (!relay.toPage.empty() || relay.callEnded) lws_callback_on_writable(wsi);
    return 0;
  }
  if (!relay.callEnded) return 0;
  CloseReason(relay, wsi);
  return -1;
}

int ServeHttp(lws* wsi, HttpSession* session, const char* path) {
  const Asset* asset = nullptr;
  for (const Asset& a : state.assets)
    if (path != nullptr && std::strcmp(path, a.path) == 0) asset = &a;
  if (asset == nullptr || lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0) {
    lws_return_http_status(wsi, asset == nullptr ? HTTP_STATUS_NOT_FOUND : HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return -1;
  }
  unsigned char headers[LWS_PRE + 2048];
  unsigned char *start = headers + LWS_PRE, *p = start, *end = headers + sizeof headers - 1;
  auto add = [&](const char* name, const char* value) {
    return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                       reinterpret_cast<const unsigned char*>(value),
                                       static_cast<int>(std::strlen(value)), &p, end) == 0;
  };
  if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, asset->type, asset->body.size(), &p, end) ||
      !add("content-security-policy:", kPolicy) || !add("x-content-type-options:", "nosniff") ||
      !add("referrer-policy:", "no-referrer") || !add("cache-control:", "no-cache") ||
      lws_finalize_write_http_header(wsi, start, &p, end))
    return -1;
  session->asset = asset;
  session->sent = 0;
  lws_callback_on_writable(wsi);
  return 0;
}

int SendHttp(lws* wsi, HttpSession* session) {
  if (session == nullptr || session->asset == nullptr) return 0;
  const std::string& body = session->asset->body;
  const size_t n = std::min(body.size() - session->sent, kChunk);
  unsigned char chunk[LWS_PRE + kChunk];
  std::memcpy(chunk + LWS_PRE, body.data() + session->sent, n);
  session->sent += n;
  const bool last = session->sent == body.size();
  if (lws_write(wsi, chunk + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) < static_cast<int>(n)) return -1;
  if (!last) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  session->asset = nullptr;
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// The WebSocket's handshake: only at /ws, with the page's protocol and from the
// page's own origin; refused before any log-on otherwise.
int FilterUpgrade(lws* wsi) {
  char peer[kMostAddress] = "?";
  lws_get_peer_simple(wsi, peer, sizeof peer);
  const std::string uri = Header(wsi, WSI_TOKEN_GET_URI), origin = Header(wsi, WSI_TOKEN_ORIGIN);
  const lws_protocols* protocol = lws_get_protocol(wsi);
  const char* why = nullptr;
  if (uri != kSocketPath)
    why = "a WebSocket at another path";
  else if (protocol == nullptr || std::strcmp(protocol->name, kWebProtocol) != 0)
    why = "a WebSocket without the page's protocol";
  else if (!state.taking)
    why = "the BBS is shutting down";
  else if (!FromThePage(origin, Header(wsi, WSI_TOKEN_HOST)))
    why = "a WebSocket from another site";
  if (why != nullptr) {
    Log(peer, std::string("refused: ") + why + " (Origin " +
                  (origin.empty() ? "none" : Printable(origin, kMostOriginShown)) + ")");
    return 1;
  }
  state.admitted[wsi] = CallerAddress(wsi);
  return 0;
}

void AcceptCallers() {
  for (;;) {
    const int fd = accept4(state.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // none left, or out of descriptors: the next wake-up tries again
    if (lws_adopt_socket_vhost(state.vhost, fd) == nullptr) close(fd);
  }
}

void StopTaking() {
  if (!state.taking) return;
  state.taking = false;
  Close(state.listener);
  state.listener = nullptr;
  lws_cancel_service(state.context);
  Log("listener", "no more callers taken; " + std::to_string(state.calls) + " call" + (state.calls == 1 ? "" : "s") +
                      " relayed to their end");
}

int OnRaw(lws_callback_reasons reason, lws* wsi) {
  if (wsi == state.listener || wsi == state.controlWsi) {
    if (reason == LWS_CALLBACK_RAW_RX_FILE && wsi == state.listener) AcceptCallers();
    if (reason == LWS_CALLBACK_RAW_RX_FILE && wsi == state.controlWsi) {
      char sink[16];
      if (recv(state.control, sink, sizeof sink, MSG_DONTWAIT) > 0) return 0;
      StopTaking();  // the accept loop has closed its end: it takes no more
      state.controlWsi = nullptr;
      return -1;
    }
    if (reason == LWS_CALLBACK_RAW_CLOSE_FILE) {
      if (wsi == state.listener) state.listener = nullptr;
      if (wsi == state.controlWsi) state.controlWsi = nullptr;
    }
    return 0;
  }
  const auto found = state.relays.find(wsi);
  if (found == state.relays.end()) return 0;
  const std::shared_ptr<Relay> relay = found->second;
  switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE: FromCall(*relay); break;
    case LWS_CALLBACK_RAW_WRITEABLE_FILE: FlushToCall(*relay); break;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
      if (!relay->callEnded && relay->page != nullptr) {
        relay->callEnded = true;
        lws_callback_on_writable(relay->page);
      }
      Forget(wsi);
      break;
    default: break;
  }
  return 0;
}

int OnEvent(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  switch (reason) {
    case LWS_CALLBACK_HTTP: return ServeHttp(wsi, static_cast<HttpSession*>(user), static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_WRITEABLE: return SendHttp(wsi, static_cast<HttpSession*>(user));
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: return FilterUpgrade(wsi);
    case LWS_CALLBACK_ESTABLISHED: return BeginCall(wsi);
    case LWS_CALLBACK_RECEIVE: {
      const auto found = state.relays.find(wsi);
      if (found != state.relays.end()) FromPage(*found->second, wsi, static_cast<const char*>(in), len);
      return 0;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE: {
      const auto found = state.relays.find(wsi);
      if (found == state.relays.end()) return 0;
      const std::shared_ptr<Relay> relay = found->second;
      if (relay->callEnded) lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_SEND, kCloseSeconds);
      return ToPage(*relay, wsi);
    }
    case LWS_CALLBACK_CLOSED: {  // the page is gone: the call ends as for a dropped line
      state.admitted.erase(wsi);
      const auto found = state.relays.find(wsi);
      if (found == state.relays.end()) return 0;
      const std::shared_ptr<Relay> relay = found->second;
      EndCallSide(*relay);
      Forget(wsi);
      return 0;
    }
    case LWS_CALLBACK_RAW_RX_FILE:
    case LWS_CALLBACK_RAW_WRITEABLE_FILE:
    case LWS_CALLBACK_RAW_CLOSE_FILE: return OnRaw(reason, wsi);
    case LWS_CALLBACK_WSI_DESTROY: {  // every connection's last word, whichever way it closed
      state.admitted.erase(wsi);
      const auto found = state.relays.find(wsi);
      if (found == state.relays.end()) return 0;
      const std::shared_ptr<Relay> relay = found->second;
      if (relay->page == wsi && relay->call != nullptr) EndCallSide(*relay);
      Forget(wsi);
      return 0;
    }
    default: return 0;
  }
}

void LogLibrary(int level, const char* line) {
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (level & LLL_ERR) Log("libwebsockets", text);
}

[[noreturn]] void RunListener(int listenFd, int control, const WebOptions& options, std::vector<Asset> assets) {
  // Only the two descriptors it needs: no lock, file or socket of the server's.
  const auto [low, high] = std::minmax(listenFd, control);
  close_range(STDERR_FILENO + 1, static_cast<unsigned>(low) - 1, 0);
  close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
  close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  state.listenFd = listenFd;
  state.control = control;
  state.assets = std::move(assets);
  state.trustProxy = NormalAddress(options.trustProxy);
  lws_set_log_level(LLL_ERR, LogLibrary);
  static const lws_protocols protocols[] = {
      {"http", OnEvent, sizeof(HttpSession), 0, 0, nullptr, 0},
      {kWebProtocol, OnEvent, 0, kChunk, 0, nullptr, 0},
      {kRawProtocol, OnEvent, 0, 0, 0, nullptr, 0},
      {nullptr, nullptr, 0, 0, 0, nullptr, 0},
  };
  lws_context_creation_info info{};
  info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
  info.protocols = protocols;
  info.timeout_secs = 20;  // a handshake or a request that takes longer is dropped
  state.context = lws_create_context(&info);
  state.vhost = state.context != nullptr ? lws_get_vhost_by_name(state.context, "default") : nullptr;
  int code = 1;
  if (state.vhost != nullptr) {
    lws_sock_file_fd_type fd{};
    fd.filefd = listenFd;
    state.listener = lws_adopt_descriptor_vhost(state.vhost, LWS_ADOPT_RAW_FILE_DESC, fd, kRawProtocol, nullptr);
    fd.filefd = control;
    state.controlWsi = lws_adopt_descriptor_vhost(state.vhost, LWS_ADOPT_RAW_FILE_DESC, fd, kRawProtocol, nullptr);
    code = state.listener != nullptr && state.controlWsi != nullptr ? 0 : 1;
  }
  if (code != 0) Log("listener", "libwebsockets cannot start");
  while (code == 0 && (state.taking || !state.relays.empty()))
    if (lws_service(state.context, 0) < 0) break;
  if (state.context != nullptr) lws_context_destroy(state.context);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace

WebListener::WebListener(const WebOptions& options) {
  ListenAddress address;
  if (options.inherited < 0) address = CheckedListenAddress(options.listen, options.allowRemote);
  if (!options.trustProxy.empty() && NormalAddress(options.trustProxy).empty())
    throw HostError("--trust-proxy wants a numeric address, not \"" + options.trustProxy + "\"");
  std::vector<Asset> assets = LoadAssets(options.bbsName);
  const int listenFd = options.inherited >= 0 ? options.inherited : ListenOn(address);
  if (options.inherited >= 0) {  // the address systemd bound
    address.length = sizeof address.socket;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&address.socket), &address.length);
    address.host = PeerAddressText(address.socket);
  }
  shown_ = ShownAddress(address, BoundPort(listenFd));
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    close(listenFd);
    throw HostError("cannot make the web listener's control socket");
  }
  std::fflush(stderr);
  pid_ = fork();
  if (pid_ == 0) {
    close(ends[0]);
    RunListener(listenFd, ends[1], options, std::move(assets));
  }
  close(listenFd);
  close(ends[1]);
  if (pid_ < 0) {
    close(ends[0]);
    throw HostError("cannot start the web listener: fork failed");
  }
  control_ = ends[0];
}

WebListener::~WebListener() {
  if (control_ >= 0) close(control_);
}

std::vector<WebCaller> WebListener::TakeCallers() {
  std::vector<WebCaller> callers;
  while (control_ >= 0) {
    char address[kMostAddress];
    char rights[CMSG_SPACE(sizeof(int))] = {};
    iovec part{address, sizeof address};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = rights;
    message.msg_controllen = sizeof rights;
    const ssize_t n = recvmsg(control_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {  // the listener's process is gone
      StopTaking();
      break;
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) continue;
    WebCaller caller;
    std::memcpy(&caller.fd, CMSG_DATA(header), sizeof(int));
    caller.address.assign(address, static_cast<size_t>(n));
    callers.push_back(std::move(caller));
  }
  return callers;
}

void WebListener::StopTaking() {
  if (control_ >= 0) close(control_);
  control_ = -1;
}

bool WebListener::Reaped(pid_t pid) {
  if (pid != pid_ || pid_ < 0) return false;
  pid_ = -1;
  return true;
}

bool WebListener::Running() {
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

void WebListener::CloseInChild() {
  if (control_ >= 0) close(control_);
  control_ = -1;
  pid_ = -1;
}

}  // namespace node::host
