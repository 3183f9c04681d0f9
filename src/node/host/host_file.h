// Whole files read for the node host, with every failure one line naming the file
// and what went wrong ("cannot read DIR/VORLI.DAT: Is a directory").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace node::host {

// "cannot VERB PATH: the system's reason", for the errno of the failed call.
std::string FileProblem(const char* verb, const std::filesystem::path& path, int error);

// The bytes of the file at `path`; HostError (FileProblem) when it cannot be read,
// a directory among the reasons.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);

}  // namespace node::host
