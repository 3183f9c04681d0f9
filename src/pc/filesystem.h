// The file-system interface under the DOS file services: a host back-end on POSIX
// and a fault-injecting wrapper for tests. Every call answers a DOS error code (0: done).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pc {

// DOS error codes the services answer.
namespace doserr {
constexpr uint16_t kOk = 0;
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInvalidAccess = 12;
constexpr uint16_t kInvalidData = 13;
constexpr uint16_t kNoMoreFiles = 18;
constexpr uint16_t kSeekError = 25;
constexpr uint16_t kWriteFault = 29;
constexpr uint16_t kReadFault = 30;
constexpr uint16_t kGeneralFailure = 31;
constexpr uint16_t kSharingViolation = 32;
constexpr uint16_t kLockViolation = 33;
constexpr uint16_t kFileExists = 80;
}  // namespace doserr

// DOS open mode: access in bits 0-2, sharing in bits 4-6.
namespace openmode {
constexpr uint8_t kRead = 0x00;
constexpr uint8_t kWrite = 0x01;
constexpr uint8_t kReadWrite = 0x02;
constexpr uint8_t kAccessMask = 0x07;
constexpr uint8_t kDenyNone = 0x40;
}  // namespace openmode

// Origins of a seek, as DOS numbers them.
enum class SeekOrigin : uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

// The calls of the interface, named so that a fault can be aimed at one of them.
enum class FileOp : uint8_t {
  kOpen,
  kCreate,
  kClose,
  kSeek,
  kRead,
  kWrite,
  kSize,
  kFind,
  kLock,
  kUnlock,
  kCreateNew,
  kCommit,
  kDelete,
  kCount
};

struct FoundFile {
  std::string name;  // as stored on the host
  uint32_t size = 0;
  uint8_t attributes = 0;
};

// Attribute bits of a directory entry.
namespace fileattr {
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
}  // namespace fileattr

// Paths given to a FileSystem are host paths; DOS names are mapped before (host_path.h).
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual uint16_t Open(const std::string& path, uint8_t mode, int& handle) = 0;
  virtual uint16_t Create(const std::string& path, int& handle) = 0;
  // Creates a file only where none is: 80 when the name is taken, even by a file
  // another process created a moment ago.
  virtual uint16_t CreateNew(const std::string& path, int& handle) = 0;
  // Writes what the file holds through to the disk.
  virtual uint16_t Commit(int handle) = 0;
  virtual uint16_t Delete(const std::string& path) = 0;
  virtual uint16_t Close(int handle) = 0;
  virtual uint16_t Seek(int handle, int32_t offset, SeekOrigin origin, uint32_t& position) = 0;
  // A short count with code 0 means the end of the file (read) or a full disk (write).
  // A write of 0 bytes cuts the file at the current position, as DOS does.
  virtual uint16_t Read(int handle, void* buffer, uint16_t count, uint16_t& done) = 0;
  virtual uint16_t Write(int handle, const void* buffer, uint16_t count, uint16_t& done) = 0;
  virtual uint16_t Size(int handle, uint32_t& size) = 0;
  // Entries of a directory matching a pattern (* and ?, case-blind) and the attribute mask.
  virtual uint16_t Find(const std::string& pattern, uint8_t attributes, FoundFile& found) = 0;
  // Region locks, as DOS takes them: never waiting, 33 when another handle holds the
  // region, when the handle already holds an overlapping one, or when unlocking a
  // region that is not locked exactly so.
  virtual uint16_t Lock(int handle, uint32_t offset, uint32_t length) = 0;
  virtual uint16_t Unlock(int handle, uint32_t offset, uint32_t length) = 0;
  // The same lock, but a region another handle holds is waited for, for up to
  // `waitMillis`, in turn with the other waiters; 33 when it is still held then.
  // By default it does not wait.
  virtual uint16_t LockWaiting(int handle, uint32_t offset, uint32_t length, uint32_t waitMillis) {
    (void)waitMillis;
    return Lock(handle, offset, length);
  }
};

// A lock of an open file description on the host (`exclusive`: a write lock, else
// a read lock), waited for in the kernel behind the other waiters for up to
// `waitMillis` (0: not at all). Answers 0, 33 when the region stayed taken, or the
// DOS code of another failure.
uint16_t LockHostRegion(int fd, bool exclusive, uint64_t offset, uint64_t length, uint32_t waitMillis);

std::unique_ptr<FileSystem> MakeHostFileSystem();

// A fault for one kind of call: answer `code`, or (code 0 and shortCount set) move
// only `shortCount` bytes (for Size: report at most `shortCount` bytes). It hits from the `nth` call of that kind on (1
// = the next), `times` times (0: from then on), and only for paths containing `pathContains` (handles remember the path
// they were opened with). A kill fault ends the process with SIGKILL right before or right after the call, as a power
// loss would.
struct Fault {
  enum class Kill : uint8_t { kNo, kBefore, kAfter };
  FileOp op;
  uint16_t code = 0;
  int shortCount = -1;
  int nth = 1;
  int times = 1;
  std::string pathContains = {};  // empty: every path
  Kill kill = Kill::kNo;
};

class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner) : inner_(inner) {}
  void Inject(Fault fault) { faults_.push_back(Armed{std::move(fault), 0, 0}); }
  void Clear() { faults_.clear(); }
  // How many calls of a kind went through this wrapper, faulted or not.
  int Calls(FileOp op) const { return calls_[static_cast<int>(op)]; }

  uint16_t Open(const std::string& path, uint8_t mode, int& handle) override;
  uint16_t Create(const std::string& path, int& handle) override;
  uint16_t CreateNew(const std::string& path, int& handle) override;
  uint16_t Commit(int handle) override;
  uint16_t Delete(const std::string& path) override;
  uint16_t Close(int handle) override;
  uint16_t Seek(int handle, int32_t offset, SeekOrigin origin, uint32_t& position) override;
  uint16_t Read(int handle, void* buffer, uint16_t count, uint16_t& done) override;
  uint16_t Write(int handle, const void* buffer, uint16_t count, uint16_t& done) override;
  uint16_t Size(int handle, uint32_t& size) override;
  uint16_t Find(const std::string& pattern, uint8_t attributes, FoundFile& found) override;
  uint16_t Lock(int handle, uint32_t offset, uint32_t length) override;
  uint16_t Unlock(int handle, uint32_t offset, uint32_t length) override;
  uint16_t LockWaiting(int handle, uint32_t offset, uint32_t length, uint32_t waitMillis) override;

 private:
  struct Armed {
    Fault fault;
    int seen;  // matching calls so far
    int hits;  // faults delivered
  };
  // Counts the call, and answers the fault that hits it, if any; a kill before the
  // call happens here, a kill after it when the returned guard goes.
  struct KillAfter {
    bool armed = false;
    ~KillAfter();
  };
  const Fault* Decide(FileOp op, const std::string& path, KillAfter& after);
  std::string PathOf(int handle) const;

  FileSystem& inner_;
  std::vector<Armed> faults_;
  std::vector<std::pair<int, std::string>> paths_;
  int calls_[static_cast<int>(FileOp::kCount)] = {};
};

}  // namespace pc
