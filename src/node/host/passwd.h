// Setting callers' passwords from the host: `vorli-node passwd`, and the sample
// callers' passwords made at random when a sample BBS is made.
#pragma once

#include <filesystem>
#include <string>

namespace node::host {

// Sets or changes the password of the caller `name` of the BBS in `bbs`: read
// from the terminal without echo, twice, or as one line of standard input when
// that is not a terminal. HostError for an unknown name, an empty password, two
// that differ.
void SetPasswordCommand(const std::filesystem::path& bbs, const std::string& name);

// Gives every caller of the sample BBS in `bbs` a random password and prints
// each name with its password on standard output (the only place they appear).
void GiveSamplePasswords(const std::filesystem::path& bbs);

}  // namespace node::host
