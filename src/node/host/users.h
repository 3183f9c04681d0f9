// `vorli-node users list|add|set|delete`: the BBS's users in USER.SL2 with the
// host's levels file and day file, safe while nodes run (the record locks of
// user_records.h; a user in a call is not changed).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace node::host {

constexpr int kExitRefused = 3;  // the users' rules refused the change

// Runs the words after "users": answers the exit code (0 done, or the help asked
// for; kExitRefused with one line on `err` for a name taken, no such user, or a
// user in a call). UsageError for a command line it cannot take; HostError, naming
// the file, when a file cannot be read or written.
int RunUsers(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace node::host
