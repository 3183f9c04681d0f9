// The kinds of listener, and the listening socket's intake.
#include "node/host/listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "node/host/call_session.h"
#include "node/host/listen_address.h"
#include "node/host/roles.h"

namespace node::host {
namespace {

constexpr int kCallerSendBuffer = 64 * 1024;

}  // namespace

const ListenerKind kTelnetKind{"telnet", kLogonRole, TelnetLineReader::Protocol::kTelnet, std::nullopt, false, ""};
const ListenerKind kSshKind{"ssh", kSshRole, TelnetLineReader::Protocol::kRaw, std::nullopt, true, " over SSH"};
// The page's own terminal: UTF-8, over the relay's raw bytes.
const ListenerKind kWebKind{"web",          kLogonRole, TelnetLineReader::Protocol::kRaw,
                            Charset::kUtf8, false,      " over the web"};

const ListenerKind& KindNamed(std::string_view name) {
  if (name == kSshKind.name) return kSshKind;
  if (name == kWebKind.name) return kWebKind;
  return kTelnetKind;
}

const char* RefusalLine(Refusal refusal) {
  switch (refusal) {
    case Refusal::kBusy: return kBusyLine;
    case Refusal::kTooMany: return kTooManyLine;
    case Refusal::kTooManyFromAddress: return kTooManyFromAddressLine;
    case Refusal::kPenalty: return kPenaltyLine;
  }
  return kBusyLine;
}

void Listener::Refuse(Incoming& incoming, Refusal) {
  if (incoming.fd >= 0) close(incoming.fd);
  incoming.fd = -1;
}

Intake SocketListener::Take(std::vector<Incoming>& into) {
  while (fd_ >= 0) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return Intake::kOutOfDescriptors;
      return Intake::kTaken;  // EAGAIN: the queue is empty
    }
    // A prompt or an echo goes out at once, never held back for the caller's
    // delayed acknowledgement; the door, on the same socket, gains the same.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The socket holds at most this much of the door's output on its way out (the
    // kernel doubles it), instead of growing to megabytes for a caller who reads
    // nothing: with the door's own bound, what a call holds is fixed, and a caller
    // who stops reading is found by the door's write timeout soon.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kCallerSendBuffer, sizeof kCallerSendBuffer);
    into.push_back({fd, PeerAddressText(peer), 0});
  }
  return Intake::kEnded;
}

void SocketListener::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace node::host
