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

const ListenerKind kTelnetKind{"telnet", kLogonRole, TelnetLineReader::Protocol::kTelnet, std::nullopt, false};
const ListenerKind kSshKind{"ssh", kSshRole, TelnetLineReader::Protocol::kRaw, std::nullopt, true};
// The page's own terminal: UTF-8, over the relay's raw bytes.
const ListenerKind kWebKind{"web", kLogonRole, TelnetLineReader::Protocol::kRaw, Charset::kUtf8, false};

const ListenerKind& KindNamed(std::string_view name) { return name == kSshKind.name ? kSshKind : kTelnetKind; }

const char* RefusalLine(Refusal refusal) {
  switch (refusal) {
    case Refusal::kBusy: return kBusyLine;
    case Refusal::kTooMany: return kTooManyLine;
    case Refusal::kTooManyFromAddress: return kTooManyFromAddressLine;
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
    into.push_back({fd, PeerAddressText(peer), 0});
  }
  return Intake::kEnded;
}

void SocketListener::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace node::host
