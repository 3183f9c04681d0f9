// Region locks by F_OFD_SETLK, tried every few milliseconds until a deadline.
#include "node/host/region_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "node/host/bbs_records.h"

namespace node::host {
namespace {

constexpr auto kLockPatience = std::chrono::seconds(60);
constexpr auto kLockRetry = std::chrono::milliseconds(20);

}  // namespace

RegionLock::RegionLock(int fd, off_t offset, off_t length, const std::filesystem::path& file)
    : fd_(fd), offset_(offset), length_(length) {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  while (!Set(F_WRLCK)) {
    if (errno != EAGAIN && errno != EACCES) throw HostError("cannot lock " + file.string());
    if (std::chrono::steady_clock::now() > deadline) throw HostError(file.string() + " stays locked");
    std::this_thread::sleep_for(kLockRetry);
  }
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
