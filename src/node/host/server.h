// The telnet server: one listening socket, a node for each caller, a process for
// each call, and the nodes freed as their calls end.
#pragma once

#include <filesystem>
#include <string>

namespace node::host {

constexpr const char* kDefaultListen = "127.0.0.1:2323";

struct ServeOptions {
  std::filesystem::path bbs;
  std::string listen = kDefaultListen;
  int nodes = 0;  // 0: every node from NODE1 up that has a CONFIG.SL2
  bool allowRemote = false;
};

// Serves callers until SIGTERM or SIGINT, then answers 0. HostError for what
// keeps it from starting (an address other than loopback without allowRemote,
// a missing node, the door, the socket).
int Serve(const ServeOptions& options);

}  // namespace node::host
