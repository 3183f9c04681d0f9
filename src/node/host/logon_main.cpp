// vorli-logon: the log-on role of the node host (a telnet or web caller's log-on,
// then the call; the call after an SSH log-on), a program of its own so that it
// starts without the shared libraries of the rest of the node host. The accept
// loop and the SSH log-on start it as `vorli-logon --internal-role logon KEY=VALUE...`.
#include <cstdio>

#include "node/host/roles.h"

int main(int argc, char** argv) {
  using namespace node::host;
  static constexpr RoleEntry kRoles[] = {{kLogonRole, RunLogonRole}};
  if (!IsRole(argc, argv)) {
    std::fprintf(stderr, "vorli-logon: the node host's log-on; vorli-node serve starts it\n");
    return 2;
  }
  return RunRole(argc, argv, kRoles);
}
