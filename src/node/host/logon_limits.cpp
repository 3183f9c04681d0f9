// The log-on limits: counts by process and by address; penalties after failed
// passwords; slots, the name's deadline, the password checks' pool, early drops.
#include "node/host/logon_limits.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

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

// ---- failed passwords ---------------------------------------------------------

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

SteadyClock OrSteady(SteadyClock clock) {
  if (clock) return clock;
  return [] { return std::chrono::steady_clock::now(); };
}

constexpr size_t kIpv6SourceBytes = 8;  // a /64

}  // namespace

std::string FailedPasswordLine(const std::string& name, const std::string& address) {
  return "failed password for " + (name.empty() ? std::string("(unknown name)") : name) + " from " + address;
}

FailurePenalties::FailurePenalties(SteadyClock clock, size_t mostTracked)
    : clock_(OrSteady(std::move(clock))), mostTracked_(std::max<size_t>(mostTracked, 1)) {}

std::string FailurePenalties::SourceKey(const std::string& address) {
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  std::fill(v6.s6_addr + kIpv6SourceBytes, v6.s6_addr + sizeof v6.s6_addr, 0);
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, &v6, text, sizeof text) == nullptr) return address;
  return std::string(text) + "/64";
}

void FailurePenalties::Add(Table& table, const std::string& key) {
  const TimePoint now = clock_();
  auto found = table.find(key);
  if (found != table.end() && found->second.ends <= now) {
    table.erase(found);
    found = table.end();
  }
  if (found == table.end()) {
    if (table.size() >= mostTracked_)
      std::erase_if(table, [now](const auto& entry) { return entry.second.ends <= now; });
    if (table.size() >= mostTracked_)
      table.erase(std::min_element(table.begin(), table.end(),
                                   [](const auto& a, const auto& b) { return a.second.ends < b.second.ends; }));
    table.emplace(key, Penalty{now + kPerFailure, kPerFailure > kThreshold});
    return;
  }
  Penalty& penalty = found->second;
  penalty.ends = std::min(penalty.ends + kPerFailure, now + kMost);
  if (penalty.ends - now > kThreshold) penalty.inEffect = true;
}

std::string FailurePenalties::AccountsAsBytes() const {
  const TimePoint now = clock_();
  std::string bytes;
  for (const auto& [key, penalty] : accounts_) {
    if (penalty.ends <= now) continue;
    const auto length = static_cast<uint32_t>(key.size());
    const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(penalty.ends - now).count();
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes.append(key);
    bytes.append(reinterpret_cast<const char*>(&left), sizeof left);
    bytes.push_back(penalty.inEffect ? '\1' : '\0');
  }
  return bytes;
}

void FailurePenalties::AccountsFrom(std::string_view bytes) {
  const TimePoint now = clock_();
  while (bytes.size() >= sizeof(uint32_t)) {
    uint32_t length = 0;
    std::memcpy(&length, bytes.data(), sizeof length);
    bytes.remove_prefix(sizeof length);
    if (bytes.size() < static_cast<size_t>(length) + sizeof(int64_t) + 1) return;
    const std::string key(bytes.substr(0, length));
    bytes.remove_prefix(length);
    int64_t left = 0;
    std::memcpy(&left, bytes.data(), sizeof left);
    bytes.remove_prefix(sizeof left);
    const bool inEffect = bytes[0] != '\0';
    bytes.remove_prefix(1);
    if (left <= 0 || accounts_.size() >= mostTracked_) continue;
    const auto ends = now + std::min<std::chrono::milliseconds>(std::chrono::milliseconds(left), kMost);
    accounts_[key] = Penalty{ends, inEffect};
  }
}

void FailurePenalties::Failed(const std::string& address, const std::string& account) {
  Add(addresses_, SourceKey(address));
  Add(accounts_, account);
}

std::optional<TimePoint> FailurePenalties::InEffectUntil(const Table& table, const std::string& key) const {
  const auto found = table.find(key);
  if (found == table.end() || !found->second.inEffect || found->second.ends <= clock_()) return std::nullopt;
  return found->second.ends;
}

std::optional<TimePoint> FailurePenalties::AddressRefusedUntil(const std::string& address) const {
  return InEffectUntil(addresses_, SourceKey(address));
}

std::chrono::milliseconds FailurePenalties::AccountWait(const std::string& account) const {
  const std::optional<TimePoint> ends = InEffectUntil(accounts_, account);
  if (!ends) return std::chrono::milliseconds(0);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*ends - clock_());
  return std::min<std::chrono::milliseconds>(left, kMostAccountWait);
}

// ---- log-on slots ---------------------------------------------------------------

LogonSlots::LogonSlots(Limits limits, SteadyClock clock, std::function<double()> random)
    : limits_(limits), clock_(OrSteady(std::move(clock))), random_(std::move(random)) {
  if (!random_) {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    random_ = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
  }
}

LogonSlots::Admission LogonSlots::Admit(Id id) {
  const int inLogon = InLogon();
  if (inLogon >= limits_.full) return Admission::kFull;
  if (inLogon >= limits_.start) {
    // From rate percent at start to 100 at full, as sshd's MaxStartups.
    const double span = std::max(1, limits_.full - limits_.start);
    const double percent = limits_.ratePercent + (100.0 - limits_.ratePercent) * (inLogon - limits_.start) / span;
    if (random_() * 100.0 < percent) return Admission::kDroppedEarly;
  }
  slots_[id] = Slot{Stage::kSilent, clock_() + limits_.nameTime};
  return Admission::kAdmit;
}

void LogonSlots::NameGiven(Id id) {
  const auto found = slots_.find(id);
  if (found != slots_.end() && found->second.stage == Stage::kSilent) found->second.stage = Stage::kTyping;
}

bool LogonSlots::RequestCheck(Id id) {
  const auto found = slots_.find(id);
  if (found == slots_.end()) return false;
  Slot& slot = found->second;
  if (slot.stage == Stage::kChecking) return true;
  if (slot.stage == Stage::kWaitingForCheck) return false;
  if (checking_ < limits_.mostChecks) {
    slot.stage = Stage::kChecking;
    ++checking_;
    return true;
  }
  slot.stage = Stage::kWaitingForCheck;
  checkQueue_.push_back(id);
  return false;
}

std::optional<LogonSlots::Id> LogonSlots::CheckDone(Id id) {
  const auto found = slots_.find(id);
  if (found == slots_.end() || found->second.stage != Stage::kChecking) return std::nullopt;
  found->second.stage = Stage::kTyping;
  --checking_;
  while (!checkQueue_.empty()) {
    const Id next = checkQueue_.front();
    checkQueue_.pop_front();
    const auto waiting = slots_.find(next);
    if (waiting == slots_.end()) continue;
    waiting->second.stage = Stage::kChecking;
    ++checking_;
    return next;
  }
  return std::nullopt;
}

std::optional<LogonSlots::Id> LogonSlots::End(Id id) {
  const std::optional<Id> next = CheckDone(id);
  std::erase(checkQueue_, id);
  slots_.erase(id);
  return next;
}

std::vector<LogonSlots::Id> LogonSlots::PastNameDeadline() const {
  const auto now = clock_();
  std::vector<Id> past;
  for (const auto& [id, slot] : slots_)
    if (slot.stage == Stage::kSilent && now >= slot.nameEnds) past.push_back(id);
  return past;
}

std::optional<std::chrono::steady_clock::time_point> LogonSlots::NextDeadline() const {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const auto& [id, slot] : slots_)
    if (slot.stage == Stage::kSilent && (!next || slot.nameEnds < *next)) next = slot.nameEnds;
  return next;
}

}  // namespace node::host
