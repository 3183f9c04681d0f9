// What `vorli-node --help` says: the commands, their options, the BBS directory,
// what the door is given, and the exit codes.
#pragma once

#include <cstdio>
#include <string>

namespace node::host {

constexpr int kExitError = 1;  // the command could not do its work
constexpr int kExitUsage = 2;  // the command line is wrong

// A command line the commands cannot take: one line, and the exit code kExitUsage.
struct UsageError {
  std::string message;
};

void PrintUsage(std::FILE* out);

}  // namespace node::host
