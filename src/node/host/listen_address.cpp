// Parsing "HOST:PORT" into a socket address, numerically: the server never looks
// a name up, so that what it binds is exactly what the operator wrote.
#include "node/host/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "node/host/bbs_records.h"

namespace node::host {
namespace {

constexpr uint8_t kLoopbackNet = 127;  // 127.0.0.0/8
constexpr int kBacklog = SOMAXCONN;    // the system's most: a burst of callers waits in the queue
constexpr size_t kMappedPrefix = 12;   // ::ffff:a.b.c.d holds the IPv4 address in its last four bytes

std::optional<uint16_t> ParsePort(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || at != end || value > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(value);
}

bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    return true;
  }
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || text.find(':') != colon) return false;  // IPv6 needs brackets
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  return true;
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(const std::string& text, std::string& error) {
  std::string hostText, portText;
  if (!SplitHostPort(text, hostText, portText)) {
    error = "listen address \"" + text + "\" is not HOST:PORT (IPv6 as [ADDRESS]:PORT)";
    return std::nullopt;
  }
  const std::optional<uint16_t> port = ParsePort(portText);
  if (!port) {
    error = "port \"" + portText + "\" is not a number from 0 to 65535";
    return std::nullopt;
  }
  ListenAddress a;
  a.host = hostText;
  a.port = *port;
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET, hostText.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(*port);
    a.loopback = (ntohl(v4.sin_addr.s_addr) >> 24) == kLoopbackNet;
    std::memcpy(&a.socket, &v4, sizeof v4);
    a.length = sizeof v4;
  } else if (inet_pton(AF_INET6, hostText.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(*port);
    a.loopback = IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr) ||
                 (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[kMappedPrefix] == kLoopbackNet);
    std::memcpy(&a.socket, &v6, sizeof v6);
    a.length = sizeof v6;
  } else {
    error = "\"" + hostText + "\" is not a numeric IPv4 or IPv6 address";
    return std::nullopt;
  }
  return a;
}

ListenAddress CheckedListenAddress(const std::string& text, bool allowRemote) {
  std::string error;
  const std::optional<ListenAddress> address = ParseListenAddress(text, error);
  if (!address) throw HostError(error);
  if (!address->loopback && !allowRemote)
    throw HostError("refusing to listen on " + address->host +
                    ": not a loopback address (add --allow-remote to take callers from other hosts)");
  return *address;
}

int ListenOn(const ListenAddress& address) {
  const int fd = socket(address.socket.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw HostError(std::string("cannot make a socket: ") + std::strerror(errno));
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.socket.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address.socket), address.length) != 0 || listen(fd, kBacklog) != 0) {
    const std::string reason = std::strerror(errno);
    close(fd);
    throw HostError("cannot listen on " + ShownAddress(address, address.port) + ": " + reason);
  }
  return fd;
}

uint16_t BoundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

std::string ShownAddress(const ListenAddress& address, uint16_t port) {
  const std::string host = address.host.find(':') == std::string::npos ? address.host : "[" + address.host + "]";
  return host + ":" + std::to_string(port);
}

std::string PeerAddressText(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  else if (peer.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
  return text;
}

bool IsNumericAddress(const std::string& text) {
  unsigned char bytes[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

}  // namespace node::host
