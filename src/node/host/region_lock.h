// A write lock of a byte range of an open file, as DOS programs with file sharing
// take them: an open-file-description lock (it goes with the handle, and so with a
// dead process), waited for up to a minute.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace node::host {

class RegionLock {
 public:
  // HostError, naming `file`, when the region stays locked for a minute or cannot be locked.
  RegionLock(int fd, off_t offset, off_t length, const std::filesystem::path& file);
  ~RegionLock();
  RegionLock(const RegionLock&) = delete;
  RegionLock& operator=(const RegionLock&) = delete;

 private:
  bool Set(short type) const;
  int fd_;
  off_t offset_, length_;
};

}  // namespace node::host
