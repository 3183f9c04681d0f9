// Callers over SSH (libssh's server API): the host key, made on the first start;
// the SSH log-on with the password of the password file (the SSH user name is the
// caller's name); then the call over a raw stream, in a process of its own,
// relayed between the SSH channel and a socket pair. The host key is read only
// in the ssh role's process (and in the server's start-up check, which makes it
// when it is missing); no other process holds it.
#pragma once

#include <filesystem>
#include <string>

#include "node/host/call_session.h"

struct ssh_bind_struct;
struct ssh_key_struct;

namespace node::host {

constexpr const char* kSshHostKeyName = "vorli-node.ssh_host_ed25519_key";

// The host key and libssh's bind, made once by the server before any connection.
class SshHost {
 public:
  // Reads the Ed25519 host key from `keyFile`, or makes it there (mode 0600) when
  // the file is missing; HostError when it cannot, or others may read it.
  explicit SshHost(const std::filesystem::path& keyFile);
  ~SshHost();
  SshHost(const SshHost&) = delete;
  SshHost& operator=(const SshHost&) = delete;

  // "SHA256:..." as ssh prints it for the host's key.
  const std::string& Fingerprint() const { return fingerprint_; }
  ssh_bind_struct* Bind() const { return bind_; }
  bool Made() const { return made_; }  // the key was made by this start

 private:
  ssh_key_struct* key_ = nullptr;
  ssh_bind_struct* bind_ = nullptr;
  std::string fingerprint_;
  bool made_ = false;
};

// The ssh role (settings: a logon role's, and key=the host key's file), on
// kRoleConnectionFd: the SSH log-on within the log-on time (password or
// keyboard-interactive, three tries), a session channel with a shell (its pty
// request's terminal type kept for the character set), then the call in a logon
// role of its own, relayed. Answers the call's exit code. In roles.h.

}  // namespace node::host
