// What another process holds: its memory searched through /proc/PID/maps and
// /proc/PID/mem for byte strings, and which of the node host's roles it is.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process_helpers.h"

namespace vorli_test::memory {

// For each of `needles`, whether it is anywhere in the readable memory of `pid`
// (a needle cut by a chunk's end is found too; regions over 4 GiB are reserved
// address space, passed over). False for all when the memory
// cannot be read; `readable` says whether it could.
inline std::vector<bool> Holds(pid_t pid, const std::vector<std::string>& needles, bool& readable) {
  std::vector<bool> found(needles.size(), false);
  readable = false;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream maps(dir + "/maps");
  const int mem = open((dir + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (!maps || mem < 0) {
    if (mem >= 0) close(mem);
    return found;
  }
  size_t longest = 0;
  for (const std::string& n : needles) longest = std::max(longest, n.size());
  constexpr size_t kChunk = 1 << 20;
  constexpr unsigned long long kMostRegion = 1ULL << 32;
  std::string line;
  std::vector<char> buffer(kChunk + longest);
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode >> path;
    if (perms.empty() || perms[0] != 'r' || path == "[vvar]" || path == "[vsyscall]") continue;
    const size_t dash = range.find('-');
    unsigned long long from = std::stoull(range.substr(0, dash), nullptr, 16);
    const unsigned long long to = std::stoull(range.substr(dash + 1), nullptr, 16);
    // Larger regions are address space reserved, not memory held: the sanitizers'
    // shadow (terabytes of it) above all.
    if (to - from > kMostRegion) continue;
    size_t kept = 0;  // bytes of the previous chunk's end, for a needle cut in two
    while (from < to) {
      const size_t want = static_cast<size_t>(std::min<unsigned long long>(kChunk, to - from));
      const ssize_t n = pread(mem, buffer.data() + kept, want, static_cast<off_t>(from));
      if (n <= 0) break;
      readable = true;
      const std::string_view view(buffer.data(), kept + static_cast<size_t>(n));
      for (size_t i = 0; i < needles.size(); ++i)
        if (!found[i] && !needles[i].empty() && view.find(needles[i]) != std::string_view::npos) found[i] = true;
      kept = std::min(longest, view.size());
      std::copy(view.end() - static_cast<long>(kept), view.end(), buffer.begin());
      from += static_cast<unsigned long long>(n);
    }
  }
  close(mem);
  return found;
}

// The process's arguments.
inline std::vector<std::string> Arguments(pid_t pid) {
  const std::string text = process::Slurp("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\0', at);
    args.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return args;
}

// The node host's role `pid` runs ("logon", "ssh", "web"), and a setting of it;
// empty for another process.
inline std::string RoleOf(pid_t pid) {
  const std::vector<std::string> args = Arguments(pid);
  return args.size() >= 3 && args[1] == "--internal-role" ? args[2] : std::string();
}
inline std::string SettingOf(pid_t pid, const std::string& key) {
  for (const std::string& arg : Arguments(pid))
    if (arg.starts_with(key + "=")) return arg.substr(key.size() + 1);
  return {};
}

}  // namespace vorli_test::memory
