// libFuzzer target for the listen address: any text is refused with a reason, or
// gives an address whose socket, host, port and loopback agree and that parses again.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "node/host/listen_address.h"

namespace {

using node::host::ListenAddress;

bool SameSocket(const ListenAddress& a, const ListenAddress& b) {
  return a.length == b.length && std::memcmp(&a.socket, &b.socket, a.length) == 0;
}

bool Same(const ListenAddress& a, const ListenAddress& b) {
  return SameSocket(a, b) && a.host == b.host && a.port == b.port && a.loopback == b.loopback;
}

std::optional<ListenAddress> Parse(const std::string& text) {
  std::string error;
  std::optional<ListenAddress> a = node::host::ParseListenAddress(text, error);
  if (!a && error.empty()) std::abort();  // a refusal always says why
  return a;
}

// HOST:PORT again, IPv6 in brackets.
std::string Formatted(const std::string& host, uint16_t port, bool v6) {
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void CheckAddress(const ListenAddress& a) {
  const sa_family_t family = a.socket.ss_family;
  const bool v6 = family == AF_INET6;
  if (!(family == AF_INET && a.length == sizeof(sockaddr_in)) && !(v6 && a.length == sizeof(sockaddr_in6)))
    std::abort();

  // The socket holds the host as written and the port, in network order.
  sockaddr_in v4{};
  sockaddr_in6 six{};
  std::memcpy(v6 ? static_cast<void*>(&six) : static_cast<void*>(&v4), &a.socket, a.length);
  const void* address = v6 ? static_cast<const void*>(&six.sin6_addr) : static_cast<const void*>(&v4.sin_addr);
  const size_t addressSize = v6 ? sizeof six.sin6_addr : sizeof v4.sin_addr;
  const uint16_t networkPort = v6 ? six.sin6_port : v4.sin_port;
  if (ntohs(networkPort) != a.port) std::abort();
  uint8_t written[sizeof(in6_addr)];
  if (inet_pton(family, a.host.c_str(), written) != 1 || std::memcmp(written, address, addressSize) != 0) std::abort();

  // Loopback: 127.0.0.0/8, ::1, or ::ffff:127.x.x.x.
  const auto* bytes = static_cast<const uint8_t*>(address);
  bool loopback = bytes[0] == 127;
  if (v6) {
    const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    loopback = std::memcmp(bytes, one, 16) == 0 || (std::memcmp(bytes, mapped, 12) == 0 && bytes[12] == 127);
  }
  if (a.loopback != loopback) std::abort();

  // Written out again, as given or in the canonical form, it is the same address.
  const std::optional<ListenAddress> again = Parse(Formatted(a.host, a.port, v6));
  if (!again || !Same(*again, a)) std::abort();
  char canonical[INET6_ADDRSTRLEN];
  if (!inet_ntop(family, address, canonical, sizeof canonical)) std::abort();
  const std::optional<ListenAddress> plain = Parse(Formatted(canonical, a.port, v6));
  if (!plain || !SameSocket(*plain, a) || plain->loopback != a.loopback) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // What a command line can carry: the text up to its first NUL.
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  if (const std::optional<ListenAddress> a = Parse(text)) CheckAddress(*a);
  return 0;
}
