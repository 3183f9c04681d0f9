// The log-on limits: counts by process and by address.
#include "node/host/logon_limits.h"

namespace node::host {

LogonLimits::Verdict LogonLimits::Check(const std::string& address) const {
  if (Count() >= most_) return Verdict::kTooMany;
  if (CountFrom(address) >= mostPerAddress_) return Verdict::kTooManyFromAddress;
  return Verdict::kAdmit;
}

void LogonLimits::Add(pid_t logon, const std::string& address) {
  if (!byProcess_.emplace(logon, address).second) return;
  ++byAddress_[address];
}

bool LogonLimits::End(pid_t logon) {
  const auto found = byProcess_.find(logon);
  if (found == byProcess_.end()) return false;
  const auto count = byAddress_.find(found->second);
  if (--count->second == 0) byAddress_.erase(count);
  byProcess_.erase(found);
  return true;
}

int LogonLimits::CountFrom(const std::string& address) const {
  const auto found = byAddress_.find(address);
  return found == byAddress_.end() ? 0 : found->second;
}

}  // namespace node::host
