// The server: a telnet and an SSH listening socket (either may be absent) and the
// web door beside them, a process for each log-on and its call, the log-on limits
// over all of them, and an orderly stop.
#pragma once

#include <filesystem>
#include <string>

#include "node/host/web_listener.h"

namespace node::host {

constexpr const char* kDefaultListen = "127.0.0.1:2323";
constexpr int kDefaultLogonSeconds = 60;
constexpr int kDefaultDrainSeconds = 600;
constexpr const char* kDefaultIdleMinutes = "5";
constexpr const char* kDefaultWriteSeconds = "90";

struct ServeOptions {
  std::filesystem::path bbs;
  std::string listen = kDefaultListen;
  std::string listenSsh;      // empty: no SSH listener
  std::filesystem::path log;  // empty: standard error
  bool stampLog = true;       // false: no time stamps (also under systemd's journal)
  int nodes = 0;              // 0: every node from NODE1 up that has a CONFIG.SL2
  bool allowRemote = false;
  int logonSeconds = kDefaultLogonSeconds;
  int maxLogons = 0;  // 0: the log-on slots' MaxStartups 16:30:128
  std::string idleMinutes = kDefaultIdleMinutes;
  std::string writeSeconds = kDefaultWriteSeconds;  // for the door (VORLI_WRITE_SECONDS)
  int drainSeconds = kDefaultDrainSeconds;
  WebOptions web;    // the web page's door, beside telnet; web.listen empty: none
  std::string user;  // started as root: the user to become once the sockets are bound; empty: none
};

// Listening sockets handed on by systemd's socket activation (LISTEN_FDS,
// LISTEN_PID, LISTEN_FDNAMES "telnet", "ssh" or "web", telnet when unnamed) take
// the place of --listen and --listen-ssh, and the one named "web" that of
// --listen-web.
// Serves callers until SIGTERM or SIGINT; then takes no more, hangs up callers in
// log-on, lets calls in the door end (hanging them up at a second signal or after
// drainSeconds), and answers 0; 1 when it stopped so because its web listener's
// process kept ending (more than WebListener::kMostRestarts times a minute). HostError for what keeps it from starting
// (an address other than loopback without allowRemote, a missing node, the door, the socket, a password file others may
// read).
int Serve(const ServeOptions& options);

}  // namespace node::host
