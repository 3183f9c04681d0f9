// DOS names to host paths: backslashes become slashes, a drive letter X: maps
// below the directory named by VORLI_DRIVE_X, and every component is matched
// case-blind against what is on the disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

struct HostPath {
  uint16_t error = 0;  // 0, or 3 (path not found: no such drive or directory)
  std::string path;    // the host path; its last component as found, or as given when absent
};

HostPath MapDosPath(std::string_view dosName);

}  // namespace pc
