// Lines of VORLI.LOG made and appended whole, under the log's own lock.
#include "teller/transaction_log.h"

#include "bbs/config.h"
#include "common/record_fields.h"
#include "drivers/multitasker.h"
#include "teller/remote_lines.h"

namespace teller {
namespace {

constexpr const char* kCannotWrite = "Could not write VORLI.LOG.";
constexpr uint16_t kLockTicks = 90;  // how long a lock held by another node is waited for: about five seconds
constexpr int kLockTries = 90;       // of a lock that fails otherwise, one tick apart

// The log's lock, waited for in turn with the other nodes.
bool LockLog(uint16_t handle) {
  for (int tries = 1;; ++tries) {
    const uint16_t code = pc::dos::LockRegionWaiting(handle, common::kLogLockOffset, 1, kLockTicks);
    if (code == 0) return true;
    if (code == pc::doserr::kLockViolation || tries > kLockTries) return false;
    drivers::TickDelay(1);
  }
}

// The line at the log's end, whole or not at all.
bool Append(const std::string& line) {
  pc::dos::KeepName(common::kLogName);  // looked up the first time only
  const uint8_t mode = bbs::BbsFiles.SharedOpenMode;
  uint16_t handle = 0;
  uint16_t code = pc::dos::Open(common::kLogName, mode, handle);
  if (code == pc::doserr::kFileNotFound) code = pc::dos::CreateNew(common::kLogName, handle);
  if (code == pc::doserr::kFileExists) code = pc::dos::Open(common::kLogName, mode, handle);
  if (code != 0) return false;
  const bool locked = LockLog(handle);
  uint32_t end = 0;
  uint16_t done = 0;
  const auto size = static_cast<uint16_t>(line.size());
  bool written = locked && pc::dos::Seek(handle, 0, pc::SeekOrigin::kEnd, end) == 0 &&
                 pc::dos::Write(handle, line.data(), size, done) == 0 && done == size;
  if (locked && !written && done > 0) {  // a part of the line goes again: the file is cut back
    uint32_t at = 0;
    if (pc::dos::Seek(handle, static_cast<int32_t>(end), pc::SeekOrigin::kStart, at) == 0)
      pc::dos::Write(handle, nullptr, 0, done);
  }
  if (locked) pc::dos::UnlockRegion(handle, common::kLogLockOffset, 1);
  if (pc::dos::Close(handle) != 0) written = false;
  return written;
}

}  // namespace

void LogChange(const LogEntry& entry, const std::string& caller) {
  const uint16_t node = common::GetWord(bbs::BbsFiles.ConfigRecord.data(), bbs::cfg::NodeNumber);
  if (!Append(LogLine(entry, pc::dos::GetDate(), pc::dos::GetTime(), node, caller))) LocalLine(kCannotWrite);
}

}  // namespace teller
