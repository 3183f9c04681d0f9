// One caller from the log-on to the goodbye: runs in its own process, forked by
// the server for each connection it admits. The node is taken only after the
// log-on has succeeded.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "node/host/telnet_line.h"

namespace node::host {

struct CallSetup {
  int nodes = 1;  // the nodes 1..nodes this server serves
  std::filesystem::path doorProgram;
  std::filesystem::path doorDirectory;
  std::string idleMinutes;                   // for the door (VORLI_IDLE_MINUTES)
  std::chrono::seconds logonTime{60};        // the whole log-on, from the connection
  std::string dummyHash;                     // checked against for a name that has no hash
  std::string address;                       // the caller's, for the log
  int interruptFd = -1;                      // readable once the server asks the log-on to stop
  std::function<void(int node)> callBegins;  // told when the door is about to start
  Framing framing = Framing::kTelnet;        // raw: a web caller, through the web listener's relay
};

// Asks the caller's name, password and graphics within the log-on time, takes a
// free node, writes the call into its CONFIG.SL2, runs the door with the
// connection, tells the time left and hangs up. Logs to standard error (never a
// password). Answers the process's exit code (0 unless the host failed).
int RunCall(const CallSetup& setup, int callerFd);

// The lines the server itself answers a connection with before closing it.
constexpr const char* kBusyLine = "\r\nAll nodes are busy. Please call again later.\r\n";
constexpr const char* kTooManyLine = "\r\nToo many callers are logging on. Please call again later.\r\n";
constexpr const char* kTooManyFromAddressLine =
    "\r\nToo many connections from your address. Please call again later.\r\n";

// Sends nothing more, lets the caller's last bytes drain for at most `drain` (so
// that closing does not reset the connection before what was sent has
// arrived), then closes.
void HangUp(int fd, std::chrono::milliseconds drain);

}  // namespace node::host
