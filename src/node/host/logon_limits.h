// The server's bookkeeping of connections in log-on, all of it without I/O and
// with an injectable clock:
// - LogonLimits: at most so many at once, and at most so many from one address.
//   The server asks before it starts a log-on's process, adds the process, and
//   ends it when its call begins or the process is gone.
// - FailurePenalties: growing waits after failed passwords, per source address
//   and per account, as OpenSSH's PerSourcePenalties.
// - LogonSlots: where each connection in log-on stands (silent, typing, in a
//   password check), a short deadline for the name, a small pool for the
//   password checks, and early random drops of new connections when slots run
//   short, as OpenSSH's MaxStartups.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The one log line of a failed password, in a form fail2ban reads
// (contrib/fail2ban/): "failed password for NAME from ADDRESS". NAME is the
// caller's name as the user file has it, or "(unknown name)" for a name no
// caller has (what was typed is never logged: it may be a password).
std::string FailedPasswordLine(const std::string& name, const std::string& address);

// Penalties after failed passwords, counted as OpenSSH's PerSourcePenalties
// counts its authfail penalty (sshd's defaults authfail:5s min:15s max:600s):
// each failed password adds 5 s to the penalty of its source address and to
// that of the account it named; a penalty runs down with the clock, grows to at
// most 600 s, and is in effect once it has stood above 15 s (the 4th failure
// within a short time; from then on every failure makes it 5 s longer). While an
// address's penalty is in effect, new connections from it are refused. While an
// account's is, every password check for it first waits what is left of it, at
// most 10 s, so that its right caller still gets in within the log-on time while
// a guesser's tries per account are slowed to a few a minute. An IPv6 address
// counts with its /64, where one client holds many. At most kMostTracked
// addresses and as many accounts are kept; when full, expired ones go first,
// then the one that would end soonest (OpenSSH's "overflow:permissive").
class FailurePenalties {
 public:
  static constexpr std::chrono::seconds kPerFailure{5};
  static constexpr std::chrono::seconds kThreshold{15};
  static constexpr std::chrono::seconds kMost{600};
  static constexpr std::chrono::seconds kMostAccountWait{10};
  static constexpr size_t kMostTracked = 4096;

  explicit FailurePenalties(SteadyClock clock = {}, size_t mostTracked = kMostTracked);

  // A failed password from `address` for `account` (a PasswordKey; any name typed).
  void Failed(const std::string& address, const std::string& account);
  // While the address's penalty is in effect: when it ends.
  std::optional<std::chrono::steady_clock::time_point> AddressRefusedUntil(const std::string& address) const;
  // How long a password check for `account` waits first (zero: none).
  std::chrono::milliseconds AccountWait(const std::string& account) const;
  // The accounts' penalties still running, as bytes for a process of its own
  // (a log-on started by the accept loop), which takes them with AccountsFrom:
  // each account's time left and whether it is in effect, on this clock.
  std::string AccountsAsBytes() const;
  // Takes the accounts AccountsAsBytes gave (on this object's clock); bytes that
  // make no whole entry are left out.
  void AccountsFrom(std::string_view bytes);
  size_t TrackedAddresses() const { return addresses_.size(); }
  size_t TrackedAccounts() const { return accounts_.size(); }

  // The key an address is penalised under: the address, or an IPv6 address's /64.
  static std::string SourceKey(const std::string& address);

 private:
  struct Penalty {
    std::chrono::steady_clock::time_point ends;
    bool inEffect = false;
  };
  using Table = std::map<std::string, Penalty>;
  void Add(Table& table, const std::string& key);
  std::optional<std::chrono::steady_clock::time_point> InEffectUntil(const Table& table, const std::string& key) const;

  SteadyClock clock_;
  size_t mostTracked_;
  Table addresses_, accounts_;
};

// Log-on slots for the accept loop. Every connection in log-on holds a slot; a
// new one is admitted, dropped early at random, or refused as OpenSSH's
// MaxStartups start:rate:full decides (defaults here 16:30:128, as many cheap
// slots as a log-on that has sent nothing costly costs little): below `start`
// in log-on every new one is admitted, from `start` on each is dropped with a
// chance growing linearly from `rate` percent to 100 at `full`. Connections
// already in log-on are never dropped for a new one. A connection that has not
// given its name within `nameTime` (10 s) is past its deadline and is to be
// hung up; one that has given it may take the rest of the log-on time. The
// memory-hungry password checks (Argon2id, some 64 MiB each) have a small pool
// of their own (`mostChecks`, 2): a check waits in line for a free one.
//
// How the accept loop uses it: Admit(id) before it starts a connection's log-on
// (kAdmit: go on; otherwise answer the refusal line and close); NameGiven(id)
// when the log-on reports the name line (a typed message from the log-on
// process, or the SSH log-on's user-authentication request); RequestCheck(id)
// when the log-on asks to check a password: true, or it is told later by the id
// CheckDone hands back; CheckDone(id) when the check is over; End(id) when the
// log-on is over (its call began, or its process ended), which also frees a
// check it held. In its timer step it hangs up PastNameDeadline(), and it
// sleeps at most until NextDeadline().
class LogonSlots {
 public:
  struct Limits {
    int start = 16;
    int ratePercent = 30;
    int full = 128;
    int mostChecks = 2;
    std::chrono::milliseconds nameTime{10'000};
  };
  enum class Admission { kAdmit, kDroppedEarly, kFull };
  using Id = long;

  // `random` answers a number in [0, 1) (a fresh one each call); empty: the
  // host's own random source.
  LogonSlots(Limits limits, SteadyClock clock = {}, std::function<double()> random = {});

  Admission Admit(Id id);
  void NameGiven(Id id);
  bool RequestCheck(Id id);
  // The check of `id` is over; the connection whose waiting check now has the
  // freed place, if one waits.
  std::optional<Id> CheckDone(Id id);
  // Like CheckDone for a check it held; forgets `id`.
  std::optional<Id> End(Id id);

  std::vector<Id> PastNameDeadline() const;
  std::optional<std::chrono::steady_clock::time_point> NextDeadline() const;
  int InLogon() const { return static_cast<int>(slots_.size()); }
  int Checking() const { return checking_; }
  int WaitingForCheck() const { return static_cast<int>(checkQueue_.size()); }

 private:
  enum class Stage { kSilent, kTyping, kWaitingForCheck, kChecking };
  struct Slot {
    Stage stage;
    std::chrono::steady_clock::time_point nameEnds;
  };

  Limits limits_;
  SteadyClock clock_;
  std::function<double()> random_;
  std::map<Id, Slot> slots_;
  std::deque<Id> checkQueue_;
  int checking_ = 0;
};

}  // namespace node::host
