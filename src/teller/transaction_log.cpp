// Lines of VORLI.LOG made and appended whole, under the log's own lock.
#include "teller/transaction_log.h"

#include "bbs/config.h"
#include "common/record_fields.h"
#include "drivers/multitasker.h"
#include "teller/remote_lines.h"

namespace teller {
namespace {

constexpr const char* kCannotWrite = "Could not write VORLI.LOG.";
constexpr int kLockTries = 90;  // one tick apart: about five seconds

// The line at the log's end, whole or not at all.
bool Append(const std::string& line) {
  const uint8_t mode = bbs::BbsFiles.SharedOpenMode;
  uint16_t handle = 0;
  uint16_t code = pc::dos::Open(common::kLogName, mode, handle);
  if (code == pc::doserr::kFileNotFound) code = pc::dos::CreateNew(common::kLogName, handle);
  if (code == pc::doserr::kFileExists) code = pc::dos::Open(common::kLogName, mode, handle);
  if (code != 0) return false;
  bool locked = false;
  for (int tries = 0; !(locked = pc::dos::LockRegion(handle, common::kLogLockOffset, 1) == 0) && tries < kLockTries;
       ++tries)
    drivers::TickDelay(1);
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
