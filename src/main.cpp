// VORLI, the time-bank door: the machine comes up, the substitute drivers named by
// VORLI_REMOTE are loaded, then the door runs for its caller.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "door/door.h"
#include "node/charset.h"
#include "node/command_line.h"
#include "node/idle_setting.h"
#include "node/link.h"
#include "node/substitute_driver.h"
#include "pc/machine.h"

namespace {

enum DoorOption { kVersion };

// The door's command line: a BBS starts it without arguments (words it passes are
// ignored); --help and --version for a person.
const node::cli::Command kDoor{
    {"vorli [--help | --version]"},
    "VORLI, a time-bank door for the Searchlight BBS. The BBS starts it for a caller, without arguments, in the "
    "door's directory (VORLI.CFG, KIV.ANS, KIV.RIP; VORLI.DAT and the transaction log VORLI.LOG are kept there). "
    "Other arguments, as a BBS may pass them, are ignored; one that looks like an option and is none is a wrong "
    "command line (exit code 2).",
    {{kVersion, "version", 0, nullptr, "the program's version"}},
    "--help or -h: this text."};

// What the door reads from its environment.
const std::pair<const char*, const char*> kEnvironment[] = {
    {"SLBBS",
     "the node's directory, where its CONFIG.SL2 is, as a DOS name (C:\\NODE2); looked in when the current "
     "directory has none"},
    {"VORLI_REMOTE",
     "the caller's connection: telnet:FD (a connected socket, spoken to as a telnet server), raw:FD (bytes as they "
     "are), stdio (the caller is on standard input and output), local (a local logon); unset: no drivers"},
    {"VORLI_DRIVE_X", "the host directory that the DOS drive X: stands for"},
    {"VORLI_IDLE_MINUTES",
     "with a caller on a connection: minutes without a key (a decimal number, 0.5 for half a minute) before the "
     "door hangs up; unset or 0: never"},
    {"VORLI_WRITE_SECONDS",
     "with a caller on a connection: seconds in which the caller takes none of the door's output (a decimal number) "
     "before the door takes the line for dropped; unset: 90; 0: never"},
    {"VORLI_CHARSET",
     "with a caller on a connection: cp437 (the default: the BBS terminals) or utf8 (the door's screens, the ANSI "
     "picture and its own lines go out as UTF-8; typed UTF-8 comes in as CP437)"},
};

constexpr const char* kExitCodes =
    "Exit codes: 0 every orderly end (also when the caller hangs up); 1 VORLI.DAT cannot be created, CONFIG.SL2 is "
    "of another version, or a setting above is malformed; 2 a BBS file or VORLI.DAT cannot be read or written, or "
    "a wrong command line; 4 a record of VORLI.DAT cannot be read; 255 Ctrl-Break on the local keyboard; otherwise "
    "the DOS error number of a failed file operation.";

std::string DoorHelp() {
  std::string text = "Usage:\n" + node::cli::Block(kDoor) + "\nEnvironment:\n";
  for (const auto& [name, help] : kEnvironment) text += node::cli::Entry(name, help);
  return text + "\n" + node::cli::Wrapped(kExitCodes, 0);
}

constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  try {
    const node::cli::Parsed parsed =
        node::cli::Parse(kDoor, std::vector<std::string>(argv + 1, argv + argc), "", DoorHelp);
    if (!parsed.options.empty()) {  // --version
      std::printf("vorli %s\n", VORLI_VERSION);
      return 0;
    }
  } catch (const node::cli::HelpAsked& help) {
    std::fputs(help.text.c_str(), stdout);
    return 0;
  } catch (const node::cli::UsageError& e) {
    std::fprintf(stderr, "vorli: %s (see vorli --help)\n", e.message.c_str());
    return kExitUsage;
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
