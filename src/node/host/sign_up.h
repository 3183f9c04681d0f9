// New callers who sign up at the log-on, when the levels file has a "new" line: a
// name that is no user, after the same password check a wrong password costs, is
// offered "Sign up as NAME (Y/N)?"; Y and the same password once more make the
// user (USER.SL2's record and ALIAS.SL2's entry under the BBS's locks, the
// new-caller level and the level's minutes for today), its password hash and its
// day entry, and the call goes on as that user.
//
// At most kMostSignUpsPerHour sign-ups per address (an IPv6 address by its /64)
// in any hour, counted in the host's own file DATA/vorli-node.signups beside
// USER.SL2 ("ADDRESS<TAB>SECONDS", the time of each sign-up of the last hour),
// which every sign-up reads and writes whole under its lock: the cap holds across
// log-ons, servers on one BBS and restarts.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/host/bbs_records.h"
#include "node/host/days.h"
#include "node/host/levels.h"
#include "node/host/secret.h"

namespace node::host {

constexpr const char* kSignUpsFileName = "vorli-node.signups";
constexpr int kMostSignUpsPerHour = 3;
constexpr std::time_t kSignUpWindow = 3600;  // seconds
// A new caller's password is at least this long (a sysop's `passwd` sets any).
constexpr size_t kLeastSignUpPassword = 6;
constexpr size_t kMostSignUpsFile = 1 << 20;

constexpr const char* kSignUpCapLine = "No more sign-ups from your address for now. Please call again in an hour.\r\n";

// Sign-up is on: the levels file has a "new" line.
bool SignUpOn(const std::optional<LevelsTable>& levels);

// The sign-ups of the last hour, as the file holds them.
struct SignUpEntry {
  std::string source;  // FailurePenalties::SourceKey of the address
  std::time_t at = 0;
  friend bool operator==(const SignUpEntry&, const SignUpEntry&) = default;
};
// The file's text: its entries, or none for a wrong line (`problem`: "line N: WHAT").
std::optional<std::vector<SignUpEntry>> ParseSignUps(std::string_view text, std::string& problem);
std::string FormatSignUps(const std::vector<SignUpEntry>& entries);
// The entries still inside the hour before `now` (one dated after `now`, a clock
// set back, counts too).
std::vector<SignUpEntry> RecentSignUps(const std::vector<SignUpEntry>& entries, std::time_t now);
// How many more sign-ups `address` may make at `now`.
int SignUpsLeft(const std::vector<SignUpEntry>& entries, const std::string& address, std::time_t now);

// The file of the BBS whose drive C: is in use: beside USER.SL2.
std::filesystem::path SignUpsFile();
// The file's entries; none when there is no file. HostError, naming the file, for a
// damaged one or one another user owns or may write.
std::vector<SignUpEntry> LoadSignUps(const std::filesystem::path& file);

// A sign-up refused by the cap.
struct SignUpCapped : HostError {
  using HostError::HostError;
};

// Under the sign-ups file's lock: refused past the cap (SignUpCapped); the user
// appended (UserRefused for a name taken meanwhile or not allowed), the sign-up
// counted, the password stored and the day entry made for `today`. Answers the
// user as USER.SL2 now holds it.
UserEntry SignUp(const LevelsTable& levels, const std::string& name, const Secret& password, const std::string& address,
                 std::time_t now, const Date& today);

}  // namespace node::host
