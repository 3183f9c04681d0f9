// The shared-directory check: a probe file of its own beside VORLI.DAT, changed
// the way the door changes its records (a lock byte far past the data, the record
// read under it, written, committed, the lock freed) and grown the way it appends
// (under the byte at 0x7FFFFFFF), through one handle, while another handle, held
// open as another node's door holds VORLI.DAT, and a fresh one watch. Every value
// and size must be seen at once under the lock, and every lock must keep the
// other handle out; the file system's type is looked up too, for those known not
// to keep a lock and the caches together.
#include "node/host/shared_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/account_record.h"

namespace node::host {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 20;  // each way: a value written through one handle, read through the others
constexpr off_t kRecordLock = common::account::RecordLockOffset(1);  // as account 1's lock
constexpr off_t kAppendLock = common::account::kAppendLockOffset;
constexpr size_t kRecordSize = common::account::kRecordSize;
constexpr auto kAppearPatience = std::chrono::seconds(5);
constexpr auto kAppearRetry = std::chrono::milliseconds(20);

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// An open-file-description lock of one byte, as the door's: taken, or refused at once.
bool TryLock(int fd, off_t at, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Waits a little for a lock another handle has just freed, as the door retries.
bool Lock(int fd, off_t at) {
  const auto deadline = std::chrono::steady_clock::now() + kAppearPatience;
  while (!TryLock(fd, at, F_WRLCK)) {
    if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kAppearRetry);
  }
  return true;
}

void Unlock(int fd, off_t at) { TryLock(fd, at, F_UNLCK); }

using Value = std::array<char, 8>;

Value ValueOf(int round) {
  Value v{};
  std::snprintf(v.data(), v.size(), "%07d", round);
  return v;
}

// False only when the read failed; a short read (a size cached from before the
// write) leaves `v` as it was: a stale read.
bool ReadValue(int fd, Value& v) {
  v = {};
  return pread(fd, v.data(), v.size(), 0) >= 0;
}

bool WriteValue(int fd, const Value& v) {
  return pwrite(fd, v.data(), v.size(), 0) == static_cast<ssize_t>(v.size()) && fdatasync(fd) == 0;
}

off_t SizeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Opens `path`, waiting a little for a file another handle has just made; `late`
// is set when it was not there at once.
Fd OpenAppearing(const fs::path& path, bool& late) {
  late = false;
  const auto deadline = std::chrono::steady_clock::now() + kAppearPatience;
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || std::chrono::steady_clock::now() > deadline) return Fd(fd);
    late = true;
    std::this_thread::sleep_for(kAppearRetry);
  }
}

// The file system type of the mount `path` lies on, and its options, from
// /proc/self/mountinfo (the longest mount point that holds the path).
struct MountOf {
  std::string type, options;
};

std::string Unescaped(const std::string& field) {  // mountinfo writes a blank as \040
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

MountOf FindMount(const fs::path& path) {
  std::error_code ec;
  const std::string where = fs::weakly_canonical(path, ec).string();
  std::ifstream info("/proc/self/mountinfo");
  MountOf best;
  size_t bestLength = 0;
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    size_t dash = 0;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 5 || dash + 3 > f.size()) continue;
    const std::string point = Unescaped(f[4]);
    const bool holds =
        where == point || point == "/" ||
        (where.size() > point.size() && where.compare(0, point.size(), point) == 0 && where[point.size()] == '/');
    if (!holds || point.size() < bestLength) continue;
    bestLength = point.size();
    best = {f[dash + 1], f[5] + "," + f[dash + 3]};
  }
  return best;
}

bool HasOption(const std::string& options, const std::string& option) {
  return ("," + options + ",").find("," + option + ",") != std::string::npos;
}

// One line for a file system known not to fit nodes on several hosts.
std::string UnfitType(const MountOf& m) {
  static const char* const kNoLocksOrStaleCaches[] = {"cifs",          "smb3",        "smbfs",       "fuse.sshfs",
                                                      "fuse.s3fs",     "fuse.rclone", "fuse.goofys", "fuse.gcsfuse",
                                                      "fuse.s3backer", "9p"};
  for (const char* type : kNoLocksOrStaleCaches)
    if (m.type == type)
      return "a " + m.type + " mount: its byte-range locks do not hold across hosts or its client caches outlive them";
  if (m.type.starts_with("nfs")) {
    if (HasOption(m.options, "nolock")) return "an NFS mount with nolock: its locks stay on this host";
    const size_t local = m.options.find("local_lock=");
    if (local != std::string::npos && m.options.compare(local, 16, "local_lock=none") != 0)
      return "an NFS mount with " + m.options.substr(local, m.options.find(',', local) - local) +
             ": its locks stay on this host";
  }
  return "";
}

// A file system that other hosts mount too: one mount's second handle shares its
// client's caches, so only a second mount shows what another host reads.
bool Networked(const MountOf& m) {
  static const char* const kShared[] = {"fuse.glusterfs", "ceph", "fuse.ceph-fuse", "lustre",
                                        "beegfs",         "gfs2", "ocfs2"};
  for (const char* type : kShared)
    if (m.type == type) return true;
  return m.type.starts_with("nfs");
}

struct Tally {
  int heldStale = 0, freshStale = 0, sizeStale = 0, lateFiles = 0, lockHoles = 0, failedLocks = 0, failedCalls = 0;
};

// The other handle must be kept out of a byte `holder` locks, and let in once it is freed.
void ProbeLock(int holder, int other, off_t at, Tally& t) {
  if (!TryLock(holder, at, F_WRLCK)) {
    ++t.failedLocks;
    return;
  }
  if (TryLock(other, at, F_WRLCK)) {
    ++t.lockHoles;
    Unlock(other, at);
  } else if (errno != EAGAIN && errno != EACCES) {
    ++t.failedLocks;
  }
  Unlock(holder, at);
  if (!Lock(other, at)) ++t.failedLocks;
  Unlock(other, at);
}

// Round `round` written through `writer` under the record lock, then read under
// the lock through `held` and through a fresh open of `freshPath`.
void ProbeValue(int writer, int held, const fs::path& freshPath, int round, Tally& t) {
  const Value v = ValueOf(round);
  if (!Lock(writer, kRecordLock)) {
    ++t.failedLocks;
    return;
  }
  const bool wrote = WriteValue(writer, v);
  Unlock(writer, kRecordLock);
  if (!wrote) {
    ++t.failedCalls;
    return;
  }
  if (!Lock(held, kRecordLock)) {
    ++t.failedLocks;
    return;
  }
  Value seen{};
  if (!ReadValue(held, seen))
    ++t.failedCalls;
  else if (seen != v)
    ++t.heldStale;
  {
    const Fd fresh(open(freshPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fresh.ok() || !ReadValue(fresh.get(), seen))
      ++t.failedCalls;
    else if (seen != v)
      ++t.freshStale;
  }
  Unlock(held, kRecordLock);
}

// A record appended through `writer` under the append lock; `held` must see the
// new size under the same lock, as the next append there counts from it.
void ProbeGrowth(int writer, int held, Tally& t) {
  const std::array<char, kRecordSize> record{'R'};
  if (!Lock(writer, kAppendLock)) {
    ++t.failedLocks;
    return;
  }
  const off_t end = SizeOf(writer);
  const bool wrote =
      end >= 0 && pwrite(writer, record.data(), record.size(), end) == kRecordSize && fdatasync(writer) == 0;
  Unlock(writer, kAppendLock);
  if (!wrote) ++t.failedCalls;
  if (!wrote || !Lock(held, kAppendLock)) {
    t.failedLocks += wrote;
    return;
  }
  if (SizeOf(held) != end + static_cast<off_t>(kRecordSize) ||
      lseek(held, 0, SEEK_END) != end + static_cast<off_t>(kRecordSize))
    ++t.sizeStale;
  Unlock(held, kAppendLock);
}

std::string Of(int n, int of) { return std::to_string(n) + " of " + std::to_string(of); }

}  // namespace

int CheckShared(const fs::path& door, const std::optional<fs::path>& second, std::ostream& out) {
  const std::string name = "vorli-node.shared-check." + std::to_string(getpid());
  const fs::path here = door / name, there = (second ? *second : door) / name;
  const std::string what = second ? door.string() + " and " + second->string() : door.string();

  int found = 0;
  auto report = [&](const std::string& line) {
    out << what << ": " << line << '\n';
    ++found;
  };
  for (const fs::path& dir : second ? std::vector<fs::path>{door, *second} : std::vector<fs::path>{door})
    if (const std::string unfit = UnfitType(FindMount(dir)); !unfit.empty()) report(dir.string() + " is " + unfit);

  const Fd mine(open(here.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!mine.ok()) {
    out << what << ": cannot make the probe file " << here.string() << ": " << std::strerror(errno) << '\n';
    return kSharedUnusable;
  }
  struct Remove {
    const fs::path& path;
    ~Remove() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove{here};

  Tally t;
  bool late = false;
  const Fd theirs = OpenAppearing(there, late);
  if (late) ++t.lateFiles;
  if (!theirs.ok()) {
    report("the probe file made through one path cannot be opened through the other (" +
           std::string(std::strerror(errno)) + "): not one directory, or its names are cached past a change");
    return kSharedFallsBehind;
  }

  ProbeLock(mine.get(), theirs.get(), kRecordLock, t);
  ProbeLock(theirs.get(), mine.get(), kAppendLock, t);
  for (int round = 1; round <= kRounds; ++round) {
    ProbeValue(mine.get(), theirs.get(), there, 2 * round, t);  // the odd and even rounds go the other way
    ProbeValue(theirs.get(), mine.get(), here, 2 * round + 1, t);
    ProbeGrowth(round % 2 ? mine.get() : theirs.get(), round % 2 ? theirs.get() : mine.get(), t);
  }

  const int reads = 2 * kRounds;
  if (t.lockHoles) report("a byte locked through one open was locked through another too: records are not safe");
  if (t.heldStale || t.freshStale)
    report("stale reads under the lock: " + Of(t.heldStale, reads) + " through an open handle, " +
           Of(t.freshStale, reads) + " through a fresh one (the caches outlive the locks)");
  if (t.sizeStale) report("a file's growth seen late under the append lock: " + Of(t.sizeStale, kRounds));
  if (t.lateFiles) report("a file made through one path was not there at once through the other");
  if (t.failedLocks) report(std::to_string(t.failedLocks) + " locks not taken within 5 s, or refused with an error");
  if (t.failedCalls) report(std::to_string(t.failedCalls) + " reads or writes failed");
  if (const MountOf m = FindMount(door); !found && !second && Networked(m))
    out << what << ": keeps up through this one " << m.type << " mount, whose handles share one client's caches;"
        << " name a second mount of the same volume to see what another host reads\n";
  else if (!found)
    out << what << ": keeps up: " << reads << " writes seen at once under the lock, " << kRounds
        << " appends, every lock kept the other handle out\n";
  return found ? kSharedFallsBehind : kSharedKeepsUp;
}

}  // namespace node::host
