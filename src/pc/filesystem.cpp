// The host file system on POSIX descriptors, with DOS's answers, and the
// fault-injecting wrapper that tests put around it.
#include "pc/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <map>
#include <thread>

namespace pc {
namespace {

constexpr mode_t kCreateMode = 0644;
constexpr uint32_t kMaxFileSize = 0xFFFFFFFFu;

// What a failed host call means to a DOS program; `ioCode` is the answer for an I/O error.
uint16_t FromErrno(int error, uint16_t ioCode = doserr::kGeneralFailure) {
  switch (error) {
    case ENOENT: return doserr::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return doserr::kPathNotFound;
    case EMFILE:
    case ENFILE: return doserr::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return doserr::kAccessDenied;
    case EBADF: return doserr::kInvalidHandle;
    case EIO: return ioCode;
    default: return doserr::kGeneralFailure;
  }
}

std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// DOS tells a missing file (2) from a missing directory on the way to it (3).
uint16_t OpenFailure(const std::string& path, int error) {
  if (error == ENOENT && !IsDirectory(ParentOf(path))) return doserr::kPathNotFound;
  return FromErrno(error);
}

// A descriptor that is open but of the wrong access is DOS's "access denied".
uint16_t TransferFailure(int fd, int error, uint16_t ioCode) {
  if (error == EBADF && fcntl(fd, F_GETFD) != -1) return doserr::kAccessDenied;
  return FromErrno(error, ioCode);
}

uint32_t ClampSize(off_t size) { return static_cast<uint32_t>(std::min<off_t>(size, kMaxFileSize)); }

// DOS's "X.*" also matches a name without an extension, so "*.*" matches every name.
bool NameMatches(const std::string& pattern, const std::string& name) {
  if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
  const bool anyExtension = pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0;
  return anyExtension && name.find('.') == std::string::npos &&
         fnmatch(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

flock LockOf(short type, off_t start, off_t length) {
  flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return fl;
}

uint16_t LockFailure(int error) {
  return error == EAGAIN || error == EACCES ? doserr::kLockViolation : FromErrno(error);
}

// The signal that ends a lock's wait in the kernel when its time is up: its handler
// does nothing, so the wait returns with EINTR.
int WaitEndSignal() { return SIGRTMIN + 2; }
void OnWaitEnd(int) {}

// A timer that interrupts this thread's blocking call from `millis` on, and every
// few milliseconds after (so that a signal that came just before the call was
// entered is followed by another). Made for one wait and deleted after it, so that
// a child forked meanwhile never shares it.
class WaitTimer {
 public:
  explicit WaitTimer(uint32_t millis) {
    struct sigaction sa {};
    sa.sa_handler = OnWaitEnd;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the blocked call returns
    if (sigaction(WaitEndSignal(), &sa, nullptr) != 0) return;
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;  // this thread's wait, not another thread's call
    ev.sigev_signo = WaitEndSignal();
    ev._sigev_un._tid = gettid();
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer_) != 0) return;
    made_ = true;
    itimerspec when{};
    when.it_value = Spec(std::max<uint32_t>(millis, 1));
    when.it_interval = Spec(kRepeatMillis);
    timer_settime(timer_, 0, &when, nullptr);
  }
  ~WaitTimer() {
    if (made_) timer_delete(timer_);
  }
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;
  bool Made() const { return made_; }

 private:
  static constexpr uint32_t kRepeatMillis = 5;
  static timespec Spec(uint32_t millis) {
    return timespec{static_cast<time_t>(millis / 1000), static_cast<long>(millis % 1000) * 1'000'000L};
  }
  timer_t timer_{};
  bool made_ = false;
};

}  // namespace

uint16_t LockHostRegion(int fd, bool exclusive, uint64_t offset, uint64_t length, uint32_t waitMillis) {
  if (length == 0) return doserr::kOk;  // an empty region holds nothing (0 would mean "to the end")
  flock fl = LockOf(exclusive ? F_WRLCK : F_RDLCK, static_cast<off_t>(offset), static_cast<off_t>(length));
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return doserr::kOk;  // free: one call
  if (errno != EAGAIN && errno != EACCES) return FromErrno(errno);
  if (waitMillis == 0) return doserr::kLockViolation;
  // Taken: wait in the kernel's queue for the region, until the timer ends the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMillis);
  const WaitTimer timer(waitMillis);
  while (std::chrono::steady_clock::now() < deadline) {
    fl = LockOf(exclusive ? F_WRLCK : F_RDLCK, static_cast<off_t>(offset), static_cast<off_t>(length));
    if (timer.Made()) {
      if (fcntl(fd, F_OFD_SETLKW, &fl) == 0) return doserr::kOk;
      if (errno != EINTR) return LockFailure(errno);
    } else {  // no timer to be had: try again every millisecond, asleep between tries
      if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return doserr::kOk;
      if (errno != EAGAIN && errno != EACCES) return FromErrno(errno);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return doserr::kLockViolation;
}

namespace {

struct Region {
  uint32_t offset;
  uint32_t length;
  bool Overlaps(const Region& o) const {
    return uint64_t{offset} < uint64_t{o.offset} + o.length && uint64_t{o.offset} < uint64_t{offset} + length;
  }
  friend bool operator==(const Region&, const Region&) = default;
};

class HostFileSystem final : public FileSystem {
 public:
  ~HostFileSystem() override {
    for (auto& [fd, file] : files_) close(fd);
  }

  uint16_t Open(const std::string& path, uint8_t mode, int& handle) override {
    int flags;
    switch (mode & openmode::kAccessMask) {
      case openmode::kRead: flags = O_RDONLY; break;
      case openmode::kWrite: flags = O_WRONLY; break;
      case openmode::kReadWrite: flags = O_RDWR; break;
      default: return doserr::kInvalidAccess;
    }
    // The sharing bits are taken and impose nothing: the door's own locks guard its records.
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return OpenFailure(path, errno);
    // A directory opens only for reading (for writing the open fails with EISDIR).
    struct stat st {};
    if (flags == O_RDONLY && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
      close(fd);
      return doserr::kAccessDenied;
    }
    return Opened(fd, handle, flags == O_RDONLY);
  }

  uint16_t Create(const std::string& path, int& handle) override {
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, kCreateMode);
    if (fd < 0) return OpenFailure(path, errno);
    return Opened(fd, handle);
  }

  uint16_t CreateNew(const std::string& path, int& handle) override {
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, kCreateMode);
    if (fd < 0) return errno == EEXIST ? doserr::kFileExists : OpenFailure(path, errno);
    return Opened(fd, handle);
  }

  // The data and what reading it back needs (the size, the blocks), not the times:
  // what the file holds is on the disk, one metadata write fewer than fsync.
  uint16_t Commit(int handle) override {
    if (!Known(handle)) return doserr::kInvalidHandle;
    return fdatasync(handle) == 0 ? doserr::kOk : FromErrno(errno, doserr::kWriteFault);
  }

  uint16_t Delete(const std::string& path) override {
    if (unlink(path.c_str()) == 0) return doserr::kOk;
    return OpenFailure(path, errno);
  }

  uint16_t Close(int handle) override {
    if (!Known(handle)) return doserr::kInvalidHandle;
    files_.erase(handle);
    close(handle);  // the open file description, and its locks, go with its only descriptor
    return doserr::kOk;
  }

  // The file position is kept here, and transfers name it (pread, pwrite): a seek
  // from the start or from where the file stands costs no call to the host.
  uint16_t Seek(int handle, int32_t offset, SeekOrigin origin, uint32_t& position) override {
    if (!Known(handle)) return doserr::kInvalidHandle;
    HandleState& f = files_[handle];
    off_t at = 0;
    if (origin == SeekOrigin::kEnd) {
      at = lseek(handle, offset, SEEK_END);
      if (at < 0) return errno == EINVAL ? doserr::kSeekError : FromErrno(errno);
    } else {
      at = (origin == SeekOrigin::kStart ? 0 : f.position) + offset;
      if (at < 0) return doserr::kSeekError;
    }
    f.position = at;
    position = static_cast<uint32_t>(at);
    return doserr::kOk;
  }

  uint16_t Read(int handle, void* buffer, uint16_t count, uint16_t& done) override {
    done = 0;
    if (!Known(handle)) return doserr::kInvalidHandle;
    HandleState& f = files_[handle];
    if (LockedByOtherAfterRetries(handle, F_RDLCK, f.position, count)) return doserr::kLockViolation;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
      const ssize_t n = pread(handle, bytes + done, count - done, f.position);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return TransferFailure(handle, errno, doserr::kReadFault);
      if (n == 0) break;  // end of file: a short count
      done = static_cast<uint16_t>(done + n);
      f.position += n;
    }
    return doserr::kOk;
  }

  uint16_t Write(int handle, const void* buffer, uint16_t count, uint16_t& done) override {
    done = 0;
    if (!Known(handle)) return doserr::kInvalidHandle;
    HandleState& f = files_[handle];
    if (LockedByOtherAfterRetries(handle, F_WRLCK, f.position, count)) return doserr::kLockViolation;
    if (count == 0) return Truncate(handle, f.position);
    const auto* bytes = static_cast<const char*>(buffer);
    while (done < count) {
      const ssize_t n = pwrite(handle, bytes + done, count - done, f.position);
      if (n < 0 && errno == EINTR) continue;
      // DOS reports a full disk as a short count, not as an error.
      if (n < 0 && (errno == ENOSPC || errno == EFBIG)) break;
      if (n < 0) return TransferFailure(handle, errno, doserr::kWriteFault);
      done = static_cast<uint16_t>(done + n);
      f.position += n;
    }
    return doserr::kOk;
  }

  uint16_t Size(int handle, uint32_t& size) override {
    if (!Known(handle)) return doserr::kInvalidHandle;
    struct stat st {};
    if (fstat(handle, &st) != 0) return FromErrno(errno);
    size = ClampSize(st.st_size);
    return doserr::kOk;
  }

  uint16_t Find(const std::string& pattern, uint8_t attributes, FoundFile& found) override {
    const auto slash = pattern.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : pattern.substr(0, std::max<size_t>(slash, 1));
    const std::string namePattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    DIR* d = opendir(dir.c_str());
    if (!d) return errno == EACCES ? doserr::kAccessDenied : doserr::kPathNotFound;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && NameMatches(namePattern, name)) names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
      if (Describe(dir + "/" + name, attributes, found)) {
        found.name = name;
        return doserr::kOk;
      }
    return doserr::kNoMoreFiles;
  }

  uint16_t Lock(int handle, uint32_t offset, uint32_t length) override {
    return LockWaiting(handle, offset, length, 0);
  }

  uint16_t LockWaiting(int handle, uint32_t offset, uint32_t length, uint32_t waitMillis) override {
    if (!Known(handle)) return doserr::kInvalidHandle;
    const Region region{offset, length};
    HandleState& f = files_[handle];
    auto& held = f.regions;
    if (std::any_of(held.begin(), held.end(), [&](const Region& r) { return r.Overlaps(region); }))
      return doserr::kLockViolation;
    // A read-only descriptor can hold only a shared lock; it still keeps every writer out.
    const bool exclusive = !f.readOnly;
    if (const uint16_t code = LockHostRegion(handle, exclusive, offset, length, waitMillis)) return code;
    held.push_back(region);
    return doserr::kOk;
  }

  uint16_t Unlock(int handle, uint32_t offset, uint32_t length) override {
    if (!Known(handle)) return doserr::kInvalidHandle;
    auto& held = files_[handle].regions;
    const auto it = std::find(held.begin(), held.end(), Region{offset, length});
    if (it == held.end()) return doserr::kLockViolation;
    if (const uint16_t code = SetLock(handle, F_UNLCK, *it)) return code;
    held.erase(it);
    return doserr::kOk;
  }

 private:
  struct HandleState {
    std::vector<Region> regions;  // locked through this descriptor
    bool readOnly = false;
    off_t position = 0;
  };
  // Every descriptor this file system opened.
  std::map<int, HandleState> files_;

  bool Known(int handle) const { return files_.count(handle) != 0; }

  uint16_t Opened(int fd, int& handle, bool readOnly = false) {
    files_[fd] = HandleState{{}, readOnly, 0};
    handle = fd;
    return doserr::kOk;
  }

  // Open-file-description locks: each handle is its own owner, as DOS handles are,
  // and closing one handle never drops another's lock.
  static uint16_t SetLock(int fd, short type, const Region& region) {
    if (region.length == 0) return doserr::kOk;  // an empty region holds nothing (0 would mean "to the end")
    flock fl = LockOf(type, region.offset, region.length);
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return doserr::kOk;
    return LockFailure(errno);
  }

  // With file sharing loaded DOS refuses to move bytes of a region another handle has locked.
  static bool LockedByOther(int fd, short type, off_t at, uint16_t count) {
    if (count == 0) return false;
    flock fl = LockOf(type, at, count);
    return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  }

  // With file sharing loaded, DOS tries a transfer that meets another handle's lock
  // a few times more before it answers 33 (its sharing retries); here for up to a
  // tick, asleep between the looks, so that a program trying again on 33 never
  // spins, whatever its timer does (a timer method that does not wait at all too).
  static bool LockedByOtherAfterRetries(int fd, short type, off_t at, uint16_t count) {
    for (int look = 0; LockedByOther(fd, type, at, count); ++look) {
      if (look == kSharingRetries) return true;
      std::this_thread::sleep_for(kSharingRetryDelay);
    }
    return false;
  }
  static constexpr int kSharingRetries = 11;
  static constexpr auto kSharingRetryDelay = std::chrono::milliseconds(5);

  static uint16_t Truncate(int fd, off_t at) {
    if (ftruncate(fd, at) != 0) return TransferFailure(fd, errno, doserr::kWriteFault);
    return doserr::kOk;
  }

  // Fills size and attributes when the entry passes the attribute mask: ordinary files
  // always, directories only when asked for; hidden and system bits do not exist here.
  static bool Describe(const std::string& path, uint8_t mask, FoundFile& found) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      if (!(mask & fileattr::kDirectory)) return false;
      found.attributes = fileattr::kDirectory;
      found.size = 0;
      return true;
    }
    found.attributes = (st.st_mode & S_IWUSR) ? fileattr::kArchive : (fileattr::kArchive | fileattr::kReadOnly);
    found.size = ClampSize(st.st_size);
    return true;
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeHostFileSystem() { return std::make_unique<HostFileSystem>(); }

// --- FaultyFileSystem: each call is counted, then maybe faulted, else passed through.

FaultyFileSystem::KillAfter::~KillAfter() {
  if (armed) raise(SIGKILL);
}

const Fault* FaultyFileSystem::Decide(FileOp op, const std::string& path, KillAfter& after) {
  ++calls_[static_cast<int>(op)];
  const Fault* hit = nullptr;
  for (Armed& a : faults_) {
    if (a.fault.op != op || path.find(a.fault.pathContains) == std::string::npos) continue;
    ++a.seen;
    const bool due = a.seen >= a.fault.nth && (a.fault.times == 0 || a.hits < a.fault.times);
    if (due && !hit) {
      ++a.hits;
      hit = &a.fault;
    }
  }
  if (hit && hit->kill == Fault::Kill::kBefore) raise(SIGKILL);
  after.armed = hit && hit->kill == Fault::Kill::kAfter;
  return hit;
}

std::string FaultyFileSystem::PathOf(int handle) const {
  for (const auto& [h, path] : paths_)
    if (h == handle) return path;
  return {};
}

uint16_t FaultyFileSystem::Open(const std::string& path, uint8_t mode, int& handle) {
  KillAfter after;
  if (const Fault* f = Decide(FileOp::kOpen, path, after); f && f->code) return f->code;
  const uint16_t code = inner_.Open(path, mode, handle);
  if (code == doserr::kOk) paths_.emplace_back(handle, path);
  return code;
}

uint16_t FaultyFileSystem::Create(const std::string& path, int& handle) {
  KillAfter after;
  if (const Fault* f = Decide(FileOp::kCreate, path, after); f && f->code) return f->code;
  const uint16_t code = inner_.Create(path, handle);
  if (code == doserr::kOk) paths_.emplace_back(handle, path);
  return code;
}

uint16_t FaultyFileSystem::CreateNew(const std::string& path, int& handle) {
  KillAfter after;
  if (const Fault* f = Decide(FileOp::kCreateNew, path, after); f && f->code) return f->code;
  const uint16_t code = inner_.CreateNew(path, handle);
  if (code == doserr::kOk) paths_.emplace_back(handle, path);
  return code;
}

uint16_t FaultyFileSystem::Commit(int handle) {
  KillAfter after;
  if (const Fault* f = Decide(FileOp::kCommit, PathOf(handle), after); f && f->code) return f->code;
  return inner_.Commit(handle);
}

uint16_t FaultyFileSystem::Delete(const std::string& path) {
  KillAfter after;
  if (const Fault* f = Decide(FileOp::kDelete, path, after); f && f->code) return f->code;
  return inner_.Delete(path);
}

uint16_t FaultyFileSystem::Close(int handle) {
  KillAfter after;
  if (const Fault* f = Decide(FileOp::kClose, PathOf(handle), after); f && f->code) return f->code;
  const uint16_t code = inner_.Close(handle);
  if (code == doserr::kOk) std::erase_if(paths_, [&](const auto& p) { return p.first == handle; });
  return code;
}

uint16_t FaultyFileSystem::Seek(int handle, int32_t offset, SeekOrigin origin, uint32_t& position) {
  KillAfter after;
  if (const Fault* f = Decide(FileOp::kSeek, PathOf(handle), after); f && f->code) return f->code;
  return inner_.Seek(handle, offset, origin, position);
}

uint16_t FaultyFileSystem::Read(int handle, void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  KillAfter after;
  const Fault* f = Decide(FileOp::kRead, PathOf(handle), after);
  if (f && f->code) return f->code;
  if (f && f->shortCount >= 0) count = static_cast<uint16_t>(std::min<int>(count, f->shortCount));
  return inner_.Read(handle, buffer, count, done);
}

uint16_t FaultyFileSystem::Write(int handle, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  KillAfter after;
  const Fault* f = Decide(FileOp::kWrite, PathOf(handle), after);
  if (f && f->code) return f->code;
  if (f && f->shortCount >= 0) {
    // Nothing moved at all: a write of 0 would cut the file, which a full disk never does.
    if (f->shortCount == 0 || count == 0) return doserr::kOk;
    count = static_cast<uint16_t>(std::min<int>(count, f->shortCount));
  }
  return inner_.Write(handle, buffer, count, done);
}

uint16_t FaultyFileSystem::Size(int handle, uint32_t& size) {
  KillAfter after;
  const Fault* f = Decide(FileOp::kSize, PathOf(handle), after);
  if (f && f->code) return f->code;
  const uint16_t code = inner_.Size(handle, size);
  // A short size is the stale end of file a DOS handle sees after another node appended.
  if (f && f->shortCount >= 0) size = std::min<uint32_t>(size, static_cast<uint32_t>(f->shortCount));
  return code;
}

uint16_t FaultyFileSystem::Find(const std::string& pattern, uint8_t attributes, FoundFile& found) {
  KillAfter after;
  if (const Fault* f = Decide(FileOp::kFind, pattern, after); f && f->code) return f->code;
  return inner_.Find(pattern, attributes, found);
}

uint16_t FaultyFileSystem::Lock(int handle, uint32_t offset, uint32_t length) {
  KillAfter after;
  if (const Fault* f = Decide(FileOp::kLock, PathOf(handle), after); f && f->code) return f->code;
  return inner_.Lock(handle, offset, length);
}

uint16_t FaultyFileSystem::LockWaiting(int handle, uint32_t offset, uint32_t length, uint32_t waitMillis) {
  KillAfter after;  // a lock waited for is a lock to the faults
  if (const Fault* f = Decide(FileOp::kLock, PathOf(handle), after); f && f->code) return f->code;
  return inner_.LockWaiting(handle, offset, length, waitMillis);
}

uint16_t FaultyFileSystem::Unlock(int handle, uint32_t offset, uint32_t length) {
  KillAfter after;
  if (const Fault* f = Decide(FileOp::kUnlock, PathOf(handle), after); f && f->code) return f->code;
  return inner_.Unlock(handle, offset, length);
}

}  // namespace pc
