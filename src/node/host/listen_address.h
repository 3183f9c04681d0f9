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

// The address of `text`; HostError for one that is no address, or that is not
// loopback without `allowRemote`.
ListenAddress CheckedListenAddress(const std::string& text, bool allowRemote);

// A listening socket, non-blocking and closed on exec, on `address`; HostError
// when it cannot be had.
int ListenOn(const ListenAddress& address);

// The port a listening socket took (the one asked for, or the free one port 0 found).
uint16_t BoundPort(int fd);

// "HOST:PORT" as the log shows it, an IPv6 host in brackets.
std::string ShownAddress(const ListenAddress& address, uint16_t port);

// True for a numeric IPv4 or IPv6 address (no port, no brackets).
bool IsNumericAddress(const std::string& text);

// A peer's address without its port ("127.0.0.1", "::1").
std::string PeerAddressText(const sockaddr_storage& peer);

}  // namespace node::host
