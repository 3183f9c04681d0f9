// Parsing "HOST:PORT" into a socket address, numerically: the server never looks
// a name up, so that what it binds is exactly what the operator wrote.
#include "node/host/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace node::host {
namespace {

constexpr uint8_t kLoopbackNet = 127;  // 127.0.0.0/8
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

}  // namespace node::host
