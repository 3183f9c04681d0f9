// The sign-ups' bookkeeping (the offer itself is the log-on dialogue's).
#include "node/host/sign_up.h"

#include <algorithm>
#include <charconv>

#include "node/host/host_file.h"
#include "node/host/host_log.h"
#include "node/host/logon_limits.h"
#include "node/host/password_file.h"
#include "node/host/user_records.h"

namespace node::host {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kOwnerOnlyMode = 0600;

}  // namespace

bool SignUpOn(const std::optional<LevelsTable>& levels) { return levels && levels->newLevel; }

std::optional<std::vector<SignUpEntry>> ParseSignUps(std::string_view text, std::string& problem) {
  std::vector<SignUpEntry> entries;
  for (const TextLine& line : LinesOf(text)) {
    const size_t tab = line.text.find('\t');
    const std::string_view seconds = tab == std::string_view::npos ? std::string_view() : line.text.substr(tab + 1);
    long long at = 0;
    const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), at);
    if (tab == 0 || tab == std::string_view::npos || seconds.empty() || ec != std::errc() ||
        end != seconds.data() + seconds.size() || at < 0) {
      problem = "line " + std::to_string(line.number) + ": not ADDRESS<TAB>SECONDS";
      return std::nullopt;
    }
    entries.push_back({std::string(line.text.substr(0, tab)), static_cast<std::time_t>(at)});
  }
  return entries;
}

std::string FormatSignUps(const std::vector<SignUpEntry>& entries) {
  std::string text;
  for (const SignUpEntry& e : entries) text += e.source + "\t" + std::to_string(e.at) + "\n";
  return text;
}

std::vector<SignUpEntry> RecentSignUps(const std::vector<SignUpEntry>& entries, std::time_t now) {
  std::vector<SignUpEntry> recent;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(recent),
               [now](const SignUpEntry& e) { return e.at > now - kSignUpWindow; });
  return recent;
}

int SignUpsLeft(const std::vector<SignUpEntry>& entries, const std::string& address, std::time_t now) {
  const std::string source = FailurePenalties::SourceKey(address);
  const std::vector<SignUpEntry> recent = RecentSignUps(entries, now);
  const auto made =
      std::count_if(recent.begin(), recent.end(), [&](const SignUpEntry& e) { return e.source == source; });
  return std::max(0, kMostSignUpsPerHour - static_cast<int>(made));
}

fs::path SignUpsFile() { return UserFileOf(1).parent_path() / kSignUpsFileName; }

std::vector<SignUpEntry> LoadSignUps(const fs::path& file) {
  const std::optional<std::string> text = ReadHostFile(file, kMostSignUpsFile, FileGuard::kOwnerWrites);
  if (!text) return {};
  std::string problem;
  std::optional<std::vector<SignUpEntry>> entries = ParseSignUps(*text, problem);
  if (!entries) throw HostError(file.string() + " " + problem + " (mend or remove that line)");
  return std::move(*entries);
}

UserEntry SignUp(const LevelsTable& levels, const std::string& name, const Secret& password, const std::string& address,
                 std::time_t now, const Date& today) {
  if (!levels.newLevel) throw UserRefused("sign-up is off");
  const fs::path file = SignUpsFile();
  const WriterLock lock(file);
  std::vector<SignUpEntry> entries = RecentSignUps(LoadSignUps(file), now);
  if (SignUpsLeft(entries, address, now) == 0) throw SignUpCapped(address + " made its sign-ups of the hour");
  const uint16_t level = *levels.newLevel;
  const auto minutes = static_cast<int16_t>(levels.For(level).perDay.value_or(kUnlimitedDay));
  const uint32_t number = AppendUser(UserFileOf(1), AliasFileOf(1), NewUser{name, level, minutes});
  // Counted as soon as the user is there: whatever fails after it, the sign-up was made.
  entries.push_back({FailurePenalties::SourceKey(address), now});
  ReplaceHostFile(file, FormatSignUps(entries), kOwnerOnlyMode);
  StorePassword(PasswordFile(), name, password);
  UpdateDay(DaysFile(), name, [&](const std::optional<DayEntry>&) { return DayEntry{name, today, 0}; });
  return ReadCaller(UserFileOf(1), number);
}

}  // namespace node::host
