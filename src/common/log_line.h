// A line of VORLI.LOG, the transaction log beside VORLI.DAT: one for every change
// of the door's records. A line is eleven fields separated by tabs and ended by
// CR LF:
//
//   when  node  caller  event  account  name  amount  balance-before  balance-after
//   time-left-before  time-left-after
//
// `when` is the local date and time as YYYY-MM-DDTHH:MM:SS; `caller` who made the
// change (the system operator for an edit or a delete; empty for an undo at
// start-up); `event` one of deposit, withdrawal, new, revived, edit, delete,
// undone; `account` the record number from 1 and `name` its name; `amount` the
// minutes moved between the call and the account. Fields that do not apply to an
// event are empty (the time fields of everything but a deposit, a withdrawal or
// the undo of one). Names are CP437 as the BBS's files hold them; a control
// character in one shows as '?'. The lock that appends take is a byte at
// 0x7FFFFFFF of the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "pc/dos.h"

namespace common {

constexpr const char* kLogName = "VORLI.LOG";
constexpr uint32_t kLogLockOffset = 0x7FFFFFFF;
constexpr size_t kLogFields = 11;

enum class LogEvent { kDeposit, kWithdrawal, kNew, kRevived, kEdit, kDelete, kUndone };

struct LogEntry {
  LogEvent Event = LogEvent::kDeposit;
  uint16_t Account = 0;
  std::string Name;
  std::optional<int16_t> Amount;
  int16_t BalanceBefore = 0, BalanceAfter = 0;
  std::optional<int16_t> TimeLeftBefore, TimeLeftAfter;
};

// An entry for a change of the account alone: no minutes moved, no time fields.
inline LogEntry AccountChange(LogEvent event, uint16_t account, const std::string& name, int16_t before,
                              int16_t after) {
  LogEntry e;
  e.Event = event;
  e.Account = account;
  e.Name = name;
  e.BalanceBefore = before;
  e.BalanceAfter = after;
  return e;
}

// The line for `entry`, as made at `date` and `time` on `node` by `caller`.
std::string LogLine(const LogEntry& entry, const pc::dos::Date& date, const pc::dos::Time& time, uint16_t node,
                    const std::string& caller);

}  // namespace common
