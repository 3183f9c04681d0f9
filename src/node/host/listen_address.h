// The address the server listens on, "HOST:PORT" with a numeric IPv4 or IPv6
// host ("[::1]:2323"), and whether it is a loopback address.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace node::host {

struct ListenAddress {
  sockaddr_storage socket{};
  socklen_t length = 0;
  std::string host;  // as given, without brackets
  uint16_t port = 0;
  bool loopback = false;  // 127.0.0.0/8, ::1, or ::ffff:127.x.x.x
};

// Nothing, with the reason in `error`, for text that is no such address.
std::optional<ListenAddress> ParseListenAddress(const std::string& text, std::string& error);

}  // namespace node::host
