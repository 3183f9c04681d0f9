// Every process the node host starts (a log-on, the SSH log-on, the web listener,
// the door) is started here, the one way: its program image fresh from execve,
// its argument list and whole environment made before the fork, its descriptors
// moved to the numbers it expects and every other one closed, every signal at its
// default (or ignored, as asked; glibc's own two stay ignored) and none blocked. Between its start and execve
// the child only moves descriptors, resets signals and changes directory.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace node::host {

struct ChildStart {
  std::filesystem::path program;
  std::vector<std::string> arguments;    // argv, argv[0] first
  std::vector<std::string> environment;  // "NAME=VALUE", the child's whole environment
  // (descriptor here, number in the child); every other descriptor above standard
  // error is closed. A number in the child must be above 2 and given once.
  std::vector<std::pair<int, int>> descriptors;
  bool nullStandardStreams = false;  // standard input, output and error on /dev/null
  bool standardInputNull = true;     // otherwise: only standard input there (error stays the log)
  bool newSession = false;           // setsid: no signal of the server's terminal reaches it
  std::vector<int> ignoredSignals;   // left ignored across the exec (SIGPIPE for the door)
  std::filesystem::path directory;   // its current directory; empty: this one
};

// This process's environment with `set` put in ("NAME", "VALUE"; an empty value
// removes NAME).
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& set);

// Starts the child (posix_spawn, else fork); its pid, or -1 when neither could
// start it. A child that cannot arrange itself or exec ends at once with 127, as
// a shell reports a program it could not run.
pid_t StartChild(const ChildStart& start);

// This program ("/proc/self/exe"): what every role of the node host is started as.
std::filesystem::path ThisProgram();

}  // namespace node::host
