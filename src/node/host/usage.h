// What `vorli-node --help` says: the commands, their options, the BBS directory,
// what the door is given, and the exit codes.
#pragma once

#include <cstdio>

namespace node::host {

constexpr int kExitError = 1;  // the command could not do its work
constexpr int kExitUsage = 2;  // the command line is wrong

void PrintUsage(std::FILE* out);

}  // namespace node::host
