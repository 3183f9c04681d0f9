// VORLI, the time-bank door: the machine comes up, the substitute drivers named by
// VORLI_REMOTE are loaded, then the door runs for its caller.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "door/door.h"
#include "node/charset.h"
#include "node/idle_setting.h"
#include "node/link.h"
#include "node/substitute_driver.h"
#include "pc/machine.h"

namespace {

constexpr const char* kHelp =
    "usage: vorli [--help | --version]\n"
    "VORLI, a time-bank door for the Searchlight BBS. The BBS starts it for a\n"
    "caller, without arguments, in the door's directory (VORLI.CFG, KIV.ANS,\n"
    "KIV.RIP; VORLI.DAT and the transaction log VORLI.LOG are kept there).\n"
    "\n"
    "environment:\n"
    "  SLBBS          the BBS directory holding CONFIG.SL2, when it is not the\n"
    "                 current one\n"
    "  VORLI_REMOTE   the caller's connection: telnet:FD (a connected socket,\n"
    "                 spoken to as a telnet server), raw:FD (bytes as they are),\n"
    "                 stdio (the caller is on standard input and output), local\n"
    "                 (a local logon); unset: no drivers\n"
    "  VORLI_DRIVE_X  the host directory that the DOS drive X: stands for\n"
    "  VORLI_IDLE_MINUTES\n"
    "                 with a caller on a connection: minutes without a key (a\n"
    "                 decimal number, 0.5 for half a minute) before the door\n"
    "                 hangs up; unset or 0: never\n"
    "  VORLI_WRITE_SECONDS\n"
    "                 with a caller on a connection: seconds in which the caller\n"
    "                 takes none of the door's output (a decimal number) before\n"
    "                 the door takes the line for dropped; unset: 90; 0: never\n"
    "  VORLI_CHARSET  with a caller on a connection: cp437 (the default: the BBS\n"
    "                 terminals) or utf8 (the door's screens, the ANSI picture\n"
    "                 and its own lines go out as UTF-8; typed UTF-8 comes in as\n"
    "                 CP437)\n"
    "\n"
    "exit codes: 0 every orderly end (also when the caller hangs up); 1 VORLI.DAT\n"
    "cannot be created, CONFIG.SL2 is of another version, or a setting above is\n"
    "malformed; 2 a BBS file or VORLI.DAT cannot be read or written; 4 a record of\n"
    "VORLI.DAT cannot be read; 255 Ctrl-Break on the local keyboard; otherwise the\n"
    "DOS error number of a failed file operation. Other arguments, as a BBS may\n"
    "pass them, are ignored.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vorli %s\n", VORLI_VERSION);
    return 0;
  }
  std::optional<node::RemoteSetting> remote;
  if (const char* value = std::getenv("VORLI_REMOTE")) {
    std::string error;
    remote = node::ParseRemote(value, error);
    if (!remote) {
      std::fprintf(stderr, "vorli: %s\n", error.c_str());
      return 1;
    }
  }
  if (const char* idle = std::getenv(node::kIdleVariable); idle && !node::ParseIdleMinutes(idle)) {
    std::fprintf(stderr, "vorli: %s: \"%s\" is not a number of minutes from 0 to %d\n", node::kIdleVariable, idle,
                 node::kMostIdleMinutes);
    return 1;
  }
  const std::optional<std::chrono::milliseconds> writeTimeout = node::WriteTimeoutSetting();
  if (!writeTimeout) {
    std::fprintf(stderr, "vorli: %s: \"%s\" is not a number of seconds from 0 to %d\n", node::kWriteVariable,
                 std::getenv(node::kWriteVariable), node::kMostWriteSeconds);
    return 1;
  }
  if (const char* charset = std::getenv(node::kCharsetVariable); charset && !node::ParseCharset(charset)) {
    std::fprintf(stderr, "vorli: %s: \"%s\" is not cp437 or utf8\n", node::kCharsetVariable, charset);
    return 1;
  }
  // A caller on standard input and output leaves no terminal for the local screen.
  const bool stdio = remote && remote->kind == node::LinkKind::kStdio;
  pc::StartMachine(stdio ? pc::LocalConsole::kNone : pc::LocalConsole::kAuto);
  if (remote) {
    node::LinkLimits limits;
    limits.writeTimeout = *writeTimeout;
    node::LoadDriver(node::MakeLink(*remote, limits));
  }
  door::RunDoor();
}
