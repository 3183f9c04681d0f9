// `serve --user NAME`: a server started as root (to bind a port below 1024) binds
// its sockets, then becomes NAME for good before it reads any caller's input.
#pragma once

#include <string>

namespace node::host {

// setgroups (NAME's group only), setgid, setuid, each checked, and checked again:
// every id is NAME's and root's cannot be had back. Nothing for an empty name.
// HostError for a name that is no user, root itself, or a start that is not root
// (unless it already runs as NAME).
void BecomeUser(const std::string& name);

}  // namespace node::host
