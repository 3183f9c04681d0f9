// Dropping root for good, checked as OpenSSH's permanently_set_uid checks it.
#include "node/host/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "node/host/bbs_records.h"

namespace node::host {

void BecomeUser(const std::string& name) {
  if (name.empty()) return;
  std::vector<char> buffer(16384);
  passwd entry{}, *found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    throw HostError("--user: no user \"" + name + "\"");
  const uid_t uid = found->pw_uid;
  const gid_t gid = found->pw_gid;
  if (uid == 0) throw HostError("--user: give a user other than root");
  if (geteuid() != 0) {
    if (geteuid() == uid && getuid() == uid) return;
    throw HostError("--user " + name + " needs serve to start as root");
  }
  const auto failed = [&](const char* what) {
    return HostError(std::string("--user ") + name + ": " + what + " failed: " + std::strerror(errno));
  };
  if (setgroups(1, &gid) != 0) throw failed("setgroups");
  if (setresgid(gid, gid, gid) != 0) throw failed("setgid");
  if (setresuid(uid, uid, uid) != 0) throw failed("setuid");
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0 || ruid != uid || euid != uid ||
      suid != uid || rgid != gid || egid != gid || sgid != gid)
    throw HostError("--user " + name + ": the ids did not change");
  if (setuid(0) == 0 || seteuid(0) == 0) throw HostError("--user " + name + ": root could be had back");
}

}  // namespace node::host
