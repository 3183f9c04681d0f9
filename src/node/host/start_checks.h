// What `serve` checks of its secrets at the start (the password file's mode and
// lines, the SSH host key, made when it is missing), done in a child process of
// its own that is gone when the answer comes: neither a hash nor the private key
// ever reaches the accept loop's memory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace node::host {

struct SecretsChecked {
  std::vector<std::string> passwordProblems;  // one line each, as LoadPasswords tells them
  size_t passwords = 0;                       // callers with a password
  std::string fingerprint;                    // the host key's, "SHA256:..."; empty without SSH
  bool keyMade = false;                       // the host key was made by this start
};

// HostError for what keeps the server from starting (a password file or a host
// key others may read, a key that cannot be made).
SecretsChecked CheckSecretsApart(const std::filesystem::path& passwordFile,
                                 const std::optional<std::filesystem::path>& hostKey);

}  // namespace node::host
