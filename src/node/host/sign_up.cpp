// The sign-up dialogue and its bookkeeping.
#include "node/host/sign_up.h"

#include <sodium.h>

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
constexpr const char* kOfferEnd = " (Y/N)? ";
constexpr const char* kAgainPrompt = "Password again: ";
constexpr const char* kDiffer = "The two passwords differ; you are not signed up.\r\n";
constexpr const char* kTaken = "Another caller signed up with that name just now; you are not signed up.\r\n";

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

bool Same(const Secret& a, const Secret& b) {
  return a.Size() == b.Size() && sodium_memcmp(a.View().data(), b.View().data(), a.Size()) == 0;
}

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

SignUpOutcome OfferSignUp(TelnetLineReader& input, TelnetLineReader::Deadline deadline, const LevelsTable& levels,
                          const std::string& address, std::string_view typed, const Secret& password) {
  const std::string name = Trimmed(typed);
  if (SignUpsLeft(LoadSignUps(SignUpsFile()), address, std::time(nullptr)) == 0) {
    input.Send(kSignUpCapLine);
    Log(address, "sign-up refused: the address made its " + std::to_string(kMostSignUpsPerHour) + " of the hour");
    return {};
  }
  if (const std::string problem = UserNameProblem(name); !problem.empty()) {
    input.Send("That name cannot be signed up: " + problem + ".\r\n");
    return {};
  }
  input.Send("Sign up as " + name + kOfferEnd);
  const std::optional<char> answer = input.ReadKey("YyNn", deadline);
  if (!answer) return {SignUpEnd::kEnded, std::nullopt};
  input.TakeEnterAfterKey();
  if (*answer == 'N' || *answer == 'n') return {};
  if (!PasswordProblem(password.View()).empty() || password.Size() < kLeastSignUpPassword) {
    input.Send("A new caller's password is " + std::to_string(kLeastSignUpPassword) + " to " +
               std::to_string(kMostPassword) + " printable characters; you are not signed up.\r\n");
    return {};
  }
  Secret again;
  // An Enter left over from the Y is no answer: the password is asked once more.
  for (int asked = 0; asked < 2 && again.Empty(); ++asked) {
    input.Send(kAgainPrompt);
    if (!input.ReadSecret(again, deadline)) return {SignUpEnd::kEnded, std::nullopt};
  }
  if (!Same(again, password)) {
    input.Send(kDiffer);
    return {};
  }
  try {
    const UserEntry user = SignUp(levels, name, password, address, std::time(nullptr), LocalToday());
    Log(address, "signed up: " + user.name + " (user " + std::to_string(user.number) + "), level " +
                     std::to_string(user.accessLevel) + ", " + std::to_string(user.timeLeft) + " minutes today");
    input.Send("Welcome, " + user.name + ": you are user " + std::to_string(user.number) + ".\r\n");
    return {SignUpEnd::kSignedUp, user};
  } catch (const SignUpCapped&) {
    input.Send(kSignUpCapLine);
    Log(address, "sign-up refused: the address made its " + std::to_string(kMostSignUpsPerHour) + " of the hour");
  } catch (const UserRefused& e) {
    input.Send(kTaken);
    Log(address, std::string("sign-up refused: ") + e.what());
  }
  return {};
}

}  // namespace node::host
