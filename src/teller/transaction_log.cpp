// Lines of VORLI.LOG made and appended whole, under the log's own lock.
#include "teller/transaction_log.h"

#include <cstdio>

#include "bbs/config.h"
#include "common/record_fields.h"
#include "drivers/multitasker.h"
#include "teller/remote_lines.h"

namespace teller {
namespace {

constexpr const char* kLogName = "VORLI.LOG";
constexpr const char* kCannotWrite = "Could not write VORLI.LOG.";
// A byte far past any line: held while a line is appended.
constexpr uint32_t kLockOffset = 0x7FFFFFFF;
constexpr int kLockTries = 90;  // one tick apart: about five seconds

const char* EventName(LogEvent e) {
  switch (e) {
    case LogEvent::kDeposit: return "deposit";
    case LogEvent::kWithdrawal: return "withdrawal";
    case LogEvent::kNew: return "new";
    case LogEvent::kRevived: return "revived";
    case LogEvent::kEdit: return "edit";
    case LogEvent::kDelete: return "delete";
    case LogEvent::kUndone: return "undone";
  }
  return "";
}

// A name from the BBS's files, with every control character (a tab or a line end
// would break the line into other fields) shown as '?'.
std::string Field(const std::string& text) {
  std::string s = text;
  for (char& c : s)
    if (static_cast<uint8_t>(c) < ' ' || c == '\x7F') c = '?';
  return s;
}

std::string Number(const std::optional<int16_t>& n) { return n ? std::to_string(*n) : ""; }

// The line at the log's end, whole or not at all.
bool Append(const std::string& line) {
  const uint8_t mode = bbs::BbsFiles.SharedOpenMode;
  uint16_t handle = 0;
  uint16_t code = pc::dos::Open(kLogName, mode, handle);
  if (code == pc::doserr::kFileNotFound) code = pc::dos::CreateNew(kLogName, handle);
  if (code == pc::doserr::kFileExists) code = pc::dos::Open(kLogName, mode, handle);
  if (code != 0) return false;
  bool locked = false;
  for (int tries = 0; !(locked = pc::dos::LockRegion(handle, kLockOffset, 1) == 0) && tries < kLockTries; ++tries)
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
  if (locked) pc::dos::UnlockRegion(handle, kLockOffset, 1);
  if (pc::dos::Close(handle) != 0) written = false;
  return written;
}

}  // namespace

std::string LogLine(const LogEntry& e, const pc::dos::Date& date, const pc::dos::Time& time, uint16_t node,
                    const std::string& caller) {
  char when[32];
  std::snprintf(when, sizeof when, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{date.year}, unsigned{date.month},
                unsigned{date.day}, unsigned{time.hour}, unsigned{time.minute}, unsigned{time.second});
  const std::string fields[] = {when,
                                std::to_string(node),
                                Field(caller),
                                EventName(e.Event),
                                std::to_string(e.Account),
                                Field(e.Name),
                                Number(e.Amount),
                                std::to_string(e.BalanceBefore),
                                std::to_string(e.BalanceAfter),
                                Number(e.TimeLeftBefore),
                                Number(e.TimeLeftAfter)};
  std::string line;
  for (const std::string& f : fields) line += (line.empty() ? "" : "\t") + f;
  return line + "\r\n";
}

void LogChange(const LogEntry& entry, const std::string& caller) {
  const uint16_t node = common::GetWord(bbs::BbsFiles.ConfigRecord.data(), bbs::cfg::NodeNumber);
  if (!Append(LogLine(entry, pc::dos::GetDate(), pc::dos::GetTime(), node, caller))) LocalLine(kCannotWrite);
}

}  // namespace teller
