// The web listener's process (the web role): libwebsockets' loop over the
// listening socket (accepted here, adopted by libwebsockets), the control socket
// to the accept loop and each call's end, all as raw descriptors; the page
// (web_page.*) and the relays (web_relay.*) are its two jobs. The accept loop's
// side of it, WebListener, is at the end.
#include "node/host/web_listener.h"

#include <libwebsockets.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "node/host/bbs_records.h"
#include "node/host/host_log.h"
#include "node/host/listen_address.h"
#include "node/host/roles.h"
#include "node/host/web_gate.h"
#include "node/host/web_page.h"
#include "node/host/web_relay.h"

namespace node::host {
namespace {

using web::Log;

constexpr const char* kWebProtocol = "vorli";  // the page asks for it by name
constexpr const char* kCallProtocol = "vorli-call";
constexpr const char* kListenerProtocol = "vorli-listener";
constexpr const char* kGateProtocol = "vorli-gate";
constexpr const char* kSocketPath = "/ws";
constexpr lws_usec_t kOutOfDescriptorsPause = LWS_US_PER_SEC;

struct State {
  lws_context* context = nullptr;
  lws_vhost* vhost = nullptr;
  int listenFd = -1;
  lws* listener = nullptr;
  int control = -1;
  lws* controlWsi = nullptr;
  bool taking = true;
  std::string trustProxy;
  std::vector<std::string> hosts;  // the names a WebSocket's Host may give (WebOptions.hosts)
  std::vector<web::Asset> assets;
  std::optional<web::Relays> relays;
  std::optional<web::Gates> gates;
  lws_sorted_usec_list_t resume{};  // taking again after running out of descriptors
  bool outOfDescriptors = false;
};
State state;

void Close(lws* wsi) {
  if (wsi != nullptr) lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
}

// The WebSocket's handshake: only at /ws, with the page's protocol and from the
// page's own origin; refused before any log-on otherwise. The address its limits
// count goes into its session.
int FilterUpgrade(lws* wsi, void* user) {
  const std::string uri = web::Header(wsi, WSI_TOKEN_GET_URI), origin = web::Header(wsi, WSI_TOKEN_ORIGIN);
  const lws_protocols* protocol = lws_get_protocol(wsi);
  const char* why = nullptr;
  if (uri != kSocketPath)
    why = "a WebSocket at another path";
  else if (protocol == nullptr || std::strcmp(protocol->name, kWebProtocol) != 0 || user == nullptr)
    why = "a WebSocket without the page's protocol";
  else if (!state.taking)
    why = "the BBS is shutting down";
  else if (!web::HostListed(web::Header(wsi, WSI_TOKEN_HOST), state.hosts))
    why = "a WebSocket for a host name not listed (--web-host)";
  else if (!web::FromThePage(origin, web::Header(wsi, WSI_TOKEN_HOST)))
    why = "a WebSocket from another site";
  if (why != nullptr) {
    Log(web::PeerOf(wsi), std::string("refused: ") + why + " (Origin " +
                              (origin.empty() ? "none" : Printable(origin, web::kMostOriginShown)) + ")");
    return 1;
  }
  auto* session = static_cast<web::PageSession*>(user);
  const std::string address = web::CallerAddress(wsi, state.trustProxy);
  std::snprintf(session->address, sizeof session->address, "%s", address.c_str());
  return 0;
}

void Resume(lws_sorted_usec_list_t*) {
  if (state.listener != nullptr) lws_rx_flow_control(state.listener, 1);
}

// Every connection waiting; out of descriptors, the listening socket is left
// alone for a second (logged once until taking works again), as the accept loop does.
void AcceptCallers() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(state.listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0 && errno == EINTR) continue;
    if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
      if (!state.outOfDescriptors) Log("listener", "out of descriptors: taking no connection for a second at a time");
      state.outOfDescriptors = true;
      lws_rx_flow_control(state.listener, 0);
      lws_sul_schedule(state.context, 0, &state.resume, Resume, kOutOfDescriptorsPause);
      return;
    }
    if (fd < 0) return;  // none left
    if (state.outOfDescriptors) Log("listener", "taking connections again");
    state.outOfDescriptors = false;
    state.gates->Take(fd, PeerAddressText(peer));
  }
}

void StopTaking() {
  if (!state.taking) return;
  state.taking = false;
  Close(state.listener);
  state.listener = nullptr;
  lws_cancel_service(state.context);
  const size_t calls = state.relays->Count();
  Log("listener",
      "no more callers taken; " + std::to_string(calls) + " call" + (calls == 1 ? "" : "s") + " relayed to their end");
}

// The accept loop's notes: a refusal of a call handed over, or the end of the
// control socket (it takes no more).
void TakeNotes() {
  while (state.control >= 0) {
    RefusalNote note{};
    const ssize_t n = recv(state.control, &note, sizeof note, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      StopTaking();
      state.control = -1;
      return;
    }
    if (n == static_cast<ssize_t>(sizeof note)) state.relays->Refused(note.ticket, note.refusal);
  }
}

void LoopMayEnd() {
  if (!state.taking && state.relays->Count() == 0) lws_cancel_service(state.context);
}

int OnHttp(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t) {
  auto* session = static_cast<web::HttpSession*>(user);
  switch (reason) {
    case LWS_CALLBACK_HTTP: return web::ServeHttp(wsi, session, static_cast<const char*>(in), state.assets);
    case LWS_CALLBACK_HTTP_WRITEABLE: return web::SendHttp(wsi, session);
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: return FilterUpgrade(wsi, nullptr);
    default: return 0;
  }
}

int OnPage(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  auto* session = static_cast<web::PageSession*>(user);
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: return FilterUpgrade(wsi, user);
    case LWS_CALLBACK_ESTABLISHED: return session != nullptr ? state.relays->Begin(wsi, *session, state.taking) : -1;
    case LWS_CALLBACK_RECEIVE:
      if (session != nullptr) state.relays->FromPage(*session, wsi, static_cast<const char*>(in), len);
      return 0;
    case LWS_CALLBACK_SERVER_WRITEABLE: return session != nullptr ? state.relays->ToPage(*session, wsi) : 0;
    case LWS_CALLBACK_CLOSED:  // the page is gone: the call ends as for a dropped line
    case LWS_CALLBACK_WSI_DESTROY:
      if (session != nullptr) state.relays->PageGone(*session);
      LoopMayEnd();
      return 0;
    default: return 0;
  }
}

int OnCall(lws* wsi, lws_callback_reasons reason, void* user, void*, size_t) {
  auto* session = static_cast<web::CallSession*>(user);
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: return FilterUpgrade(wsi, nullptr);
    case LWS_CALLBACK_RAW_RX_FILE:
      if (session != nullptr) state.relays->FromCall(*session);
      return 0;
    case LWS_CALLBACK_RAW_WRITEABLE_FILE:
      if (session != nullptr) state.relays->ToCall(*session);
      return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
    case LWS_CALLBACK_WSI_DESTROY:
      if (session != nullptr) state.relays->CallGone(*session);
      LoopMayEnd();
      return 0;
    default: return 0;
  }
}

int OnGate(lws* wsi, lws_callback_reasons reason, void* user, void*, size_t) {
  if (reason == LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION) return FilterUpgrade(wsi, nullptr);
  return state.gates->OnGate(wsi, reason, static_cast<web::GateSession*>(user));
}

int OnListener(lws* wsi, lws_callback_reasons reason, void*, void*, size_t) {
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: return FilterUpgrade(wsi, nullptr);
    case LWS_CALLBACK_RAW_RX_FILE:
      if (wsi == state.listener) AcceptCallers();
      if (wsi == state.controlWsi) {
        TakeNotes();
        if (state.control < 0) {
          state.controlWsi = nullptr;
          return -1;  // the accept loop has closed its end: it takes no more
        }
      }
      return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
      if (wsi == state.listener) state.listener = nullptr;
      if (wsi == state.controlWsi) state.controlWsi = nullptr;
      return 0;
    default: return 0;
  }
}

void LogLibrary(int level, const char* line) {
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (level & LLL_ERR) Log("libwebsockets", text);
}

int RunListener(int listenFd, int control, const WebOptions& options, std::vector<web::Asset> assets) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_IGN);
  state.listenFd = listenFd;
  state.control = control;
  state.assets = std::move(assets);
  state.trustProxy = web::NormalAddress(options.trustProxy);
  state.hosts = options.hosts;
  lws_set_log_level(LLL_ERR, LogLibrary);
  static const lws_protocols protocols[] = {
      {"http", OnHttp, sizeof(web::HttpSession), 0, 0, nullptr, 0},
      {kWebProtocol, OnPage, sizeof(web::PageSession), web::kChunk, 0, nullptr, 0},
      {kCallProtocol, OnCall, sizeof(web::CallSession), 0, 0, nullptr, 0},
      {kListenerProtocol, OnListener, 0, 0, 0, nullptr, 0},
      {kGateProtocol, OnGate, sizeof(web::GateSession), 0, 0, nullptr, 0},
      {nullptr, nullptr, 0, 0, 0, nullptr, 0},
  };
  lws_context_creation_info info{};
  info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
  info.protocols = protocols;
  info.timeout_secs = 20;                            // a handshake or a request that takes longer is dropped
  info.timeout_secs_ah_idle = web::kRequestSeconds;  // a connection's request not whole by then: hung up
  state.context = lws_create_context(&info);
  state.vhost = state.context != nullptr ? lws_get_vhost_by_name(state.context, "default") : nullptr;
  state.relays.emplace(web::Relays::Process{state.vhost, kCallProtocol, control, TakeNotes});
  state.gates.emplace(state.vhost, kGateProtocol, state.trustProxy);
  int code = 1;
  if (state.vhost != nullptr) {
    lws_sock_file_fd_type fd{};
    fd.filefd = listenFd;
    state.listener = lws_adopt_descriptor_vhost(state.vhost, LWS_ADOPT_RAW_FILE_DESC, fd, kListenerProtocol, nullptr);
    fd.filefd = control;
    state.controlWsi = lws_adopt_descriptor_vhost(state.vhost, LWS_ADOPT_RAW_FILE_DESC, fd, kListenerProtocol, nullptr);
    code = state.listener != nullptr && state.controlWsi != nullptr ? 0 : 1;
  }
  if (code != 0) Log("listener", "libwebsockets cannot start");
  while (code == 0 && (state.taking || state.relays->Count() > 0))
    if (lws_service(state.context, 0) < 0) break;
  if (state.context != nullptr) lws_context_destroy(state.context);
  std::fflush(stderr);
  return code;
}

}  // namespace

// The web role: the listening socket and the control socket at their numbers,
// the page's files read here.
int RunWebRole(const RoleSettings& settings) {
  WebOptions options;
  options.trustProxy = SettingOf(settings, "trust-proxy");
  options.bbsName = SettingOf(settings, "bbs-name");
  const std::string hosts = SettingOf(settings, "web-hosts");
  for (size_t at = 0; at < hosts.size();) {
    const size_t comma = std::min(hosts.find(',', at), hosts.size());
    if (comma > at) options.hosts.push_back(hosts.substr(at, comma - at));
    at = comma + 1;
  }
  return RunListener(kRoleConnectionFd, kRoleNotesFd, options, web::LoadAssets(options.bbsName));
}

WebListener::WebListener(const WebOptions& options) : Listener(kWebKind) {
  ListenAddress address;
  if (options.inherited < 0) address = CheckedListenAddress(options.listen, options.allowRemote);
  if (!options.trustProxy.empty() && web::NormalAddress(options.trustProxy).empty())
    throw HostError("--trust-proxy wants a numeric address, not \"" + options.trustProxy + "\"");
  web::LoadAssets(options.bbsName);  // every file is there before the process starts
  listenFd_ = options.inherited >= 0 ? options.inherited : ListenOn(address);
  if (options.inherited >= 0) {  // the address systemd bound
    address.length = sizeof address.socket;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address.socket), &address.length);
    address.host = PeerAddressText(address.socket);
  }
  shown_ = ShownAddress(address, BoundPort(listenFd_));
  options_ = options;
}

void WebListener::Start() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    throw HostError("cannot make the web listener's control socket");
  std::fflush(stderr);
  std::string hosts;
  for (const std::string& host : options_.hosts) hosts += (hosts.empty() ? "" : ",") + host;
  pid_ = StartChild(
      RoleStart(kWebRole, {{"trust-proxy", options_.trustProxy}, {"bbs-name", options_.bbsName}, {"web-hosts", hosts}},
                {{listenFd_, kRoleConnectionFd}, {ends[1], kRoleNotesFd}}));
  close(ends[1]);
  if (pid_ < 0) {
    close(ends[0]);
    throw HostError("cannot start the web listener: fork failed");
  }
  control_ = ends[0];
}

WebListener::~WebListener() {
  if (control_ >= 0) close(control_);
  if (listenFd_ >= 0) close(listenFd_);
}

Intake WebListener::Take(std::vector<Incoming>& into) {
  while (control_ >= 0) {
    HandoverHeader header{};
    char address[web::kMostAddress];
    char rights[CMSG_SPACE(sizeof(int))] = {};
    iovec parts[2] = {{&header, sizeof header}, {address, sizeof address}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    message.msg_control = rights;
    message.msg_controllen = sizeof rights;
    const ssize_t n = recvmsg(control_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return Intake::kTaken;
    if (n < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM))
      return Intake::kOutOfDescriptors;
    if (n <= 0) {  // the listener's process is gone (Reaped starts it again)
      close(control_);
      control_ = -1;
      return Intake::kEnded;
    }
    // No room for the descriptor here: the call's end is gone, and the page is
    // told the call has ended.
    if ((message.msg_flags & MSG_CTRUNC) != 0) return Intake::kOutOfDescriptors;
    const cmsghdr* rightsHeader = CMSG_FIRSTHDR(&message);
    if (rightsHeader == nullptr || rightsHeader->cmsg_type != SCM_RIGHTS || n < static_cast<ssize_t>(sizeof header))
      continue;
    Incoming caller;
    std::memcpy(&caller.fd, CMSG_DATA(rightsHeader), sizeof(int));
    caller.ticket = header.ticket;
    caller.address.assign(address, static_cast<size_t>(n) - sizeof header);
    into.push_back(std::move(caller));
  }
  return Intake::kEnded;
}

void WebListener::Refuse(Incoming& incoming, Refusal refusal) {
  const RefusalNote note{incoming.ticket, refusal};
  if (control_ >= 0) send(control_, &note, sizeof note, MSG_DONTWAIT | MSG_NOSIGNAL);
  Listener::Refuse(incoming, refusal);  // closed after the note: the listener reads the note first
}

void WebListener::Close() {
  closing_ = true;
  if (control_ >= 0) close(control_);
  control_ = -1;
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

bool WebListener::Reaped(pid_t pid, int status) {
  if (pid != pid_ || pid_ < 0) return false;
  pid_ = -1;
  if (closing_ || failed_) return true;
  if (control_ >= 0) close(control_);
  control_ = -1;
  const std::string how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                              : "exit code " + std::to_string(WEXITSTATUS(status));
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(restarts_, [now](auto t) { return now - t >= std::chrono::minutes(1); });
  if (restarts_.size() >= kMostRestarts) {
    node::host::Log("server", "the web listener's process ended (" + how + "), " +
                                  std::to_string(restarts_.size() + 1) + " times within a minute: not started again");
    failed_ = true;
    return true;
  }
  restarts_.push_back(now);
  try {
    Start();
    node::host::Log("server", "the web listener's process ended (" + how + "); started again");
  } catch (const HostError& e) {
    node::host::Log("server", "the web listener's process ended (" + how + ") and cannot start again: " + e.what());
    failed_ = true;
  }
  return true;
}

bool WebListener::Running() {
  if (!closing_) return pid_ > 0;  // while serving, the accept loop reaps it (Reaped)
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

}  // namespace node::host
