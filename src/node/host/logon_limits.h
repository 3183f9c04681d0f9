// The server's count of connections in log-on: at most so many at once, and at
// most so many from one address. Only bookkeeping: the server asks before it
// starts a log-on's process, adds the process, and ends it when its call begins
// or the process is gone.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace node::host {

constexpr int kMostLogonsPerAddress = 3;

class LogonLimits {
 public:
  enum class Verdict { kAdmit, kTooMany, kTooManyFromAddress };

  LogonLimits(int most, int mostPerAddress) : most_(most), mostPerAddress_(mostPerAddress) {}

  Verdict Check(const std::string& address) const;
  void Add(pid_t logon, const std::string& address);
  // The log-on of `logon` is over (its call began, or its process ended); false
  // when it was not counted (already ended, or never added).
  bool End(pid_t logon);
  int Count() const { return static_cast<int>(byProcess_.size()); }
  int CountFrom(const std::string& address) const;
  bool InLogon(pid_t logon) const { return byProcess_.contains(logon); }

 private:
  int most_, mostPerAddress_;
  std::map<pid_t, std::string> byProcess_;
  std::map<std::string, int> byAddress_;
};

}  // namespace node::host
