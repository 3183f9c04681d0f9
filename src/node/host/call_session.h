// One caller on one node, from the log-on questions to the goodbye: runs in its
// own process, forked by the server for each connection.
#pragma once

#include <filesystem>

namespace node::host {

struct NodeSetup {
  int node = 1;
  std::filesystem::path doorProgram;
  std::filesystem::path doorDirectory;
};

// Asks the caller's name and graphics, writes the call into the node's CONFIG.SL2,
// runs the door with the connection, tells the time left and hangs up. Logs one
// line to standard error. Answers the process's exit code (0 unless the host failed).
int RunCall(const NodeSetup& setup, int callerFd);

// Tells a caller that every node is busy and hangs up (run in a process of its own:
// the hang-up lets the caller's bytes drain first).
void RefuseBusy(int callerFd);

}  // namespace node::host
