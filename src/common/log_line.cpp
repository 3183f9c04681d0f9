// The fields of a log line, and the line they make.
#include "common/log_line.h"

#include <cstdio>

namespace common {
namespace {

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

}  // namespace common
