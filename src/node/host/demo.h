// The local logon: the sample caller on node 1, at this terminal.
#pragma once

#include <filesystem>

namespace node::host {

constexpr const char* kDefaultDemoDirectory = "demo-bbs";
constexpr int kSampleNodes = 4;

// Makes the sample BBS in `dir` unless `dir` exists, runs the door for user 1 on
// node 1 in this terminal, tells the time left, and answers the door's exit code.
int RunDemo(const std::filesystem::path& dir);

// Writes the sample BBS into `dir`, which must not exist; HostError when it does.
void MakeSample(const std::filesystem::path& dir, int nodes);

}  // namespace node::host
