// Region locks by F_OFD_SETLKW: waited for in the kernel, in turn with the doors
// and the other tools waiting for the same bytes, until a deadline.
#include "node/host/region_lock.h"

#include <fcntl.h>

#include <chrono>

#include "node/host/bbs_records.h"
#include "pc/filesystem.h"

namespace node::host {
namespace {

constexpr auto kLockPatience = std::chrono::seconds(60);

}  // namespace

RegionLock::RegionLock(int fd, off_t offset, off_t length, const std::filesystem::path& file)
    : fd_(fd), offset_(offset), length_(length) {
  const auto patience = static_cast<uint32_t>(std::chrono::milliseconds(kLockPatience).count());
  const uint16_t code =
      pc::LockHostRegion(fd_, true, static_cast<uint64_t>(offset_), static_cast<uint64_t>(length_), patience);
  if (code == pc::doserr::kLockViolation) throw HostError(file.string() + " stays locked");
  if (code != 0) throw HostError("cannot lock " + file.string());
}

RegionLock::~RegionLock() { Set(F_UNLCK); }

bool RegionLock::Set(short type) const {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset_;
  fl.l_len = length_;
  return fcntl(fd_, F_OFD_SETLK, &fl) == 0;
}

}  // namespace node::host
