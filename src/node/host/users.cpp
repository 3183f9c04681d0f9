// The users tools, their command lines read from the tables of usage.cpp.
#include "node/host/users.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>

#include "node/charset.h"
#include "node/host/bbs_records.h"
#include "node/host/days.h"
#include "node/host/levels.h"
#include "node/host/node_lock.h"
#include "node/host/password_file.h"
#include "node/host/usage.h"
#include "node/host/user_records.h"

namespace node::host {
namespace {

namespace fs = std::filesystem;

struct Request {
  std::string command;
  fs::path dir;
  std::string name;
  std::optional<uint16_t> level;
  std::optional<int16_t> timeLeft;
};

int NumberOf(const char* option, const std::string& text, int most) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 || value > most)
    throw UsageError{std::string("--") + option + " wants a number from 0 to " + std::to_string(most) + ", not \"" +
                     text + "\""};
  return value;
}

// The words after "users", read from the sub-command's table (which --help prints).
Request Parse(const std::vector<std::string>& args) {
  const cli::Parsed top = cli::Parse(UsersOverview(), args, "users", UsersHelp, true);
  const cli::Command* table = top.words.empty() ? nullptr : UsersCommandLine(top.words[0]);
  if (table == nullptr) throw UsageError{"users wants list, add, set or delete"};
  Request r;
  r.command = top.words[0];
  const std::string program = "users " + r.command;
  const cli::Parsed parsed = cli::Parse(*table, std::vector<std::string>(top.words.begin() + 1, top.words.end()),
                                        program, [table] { return CommandHelp(*table); });
  for (const cli::Given& given : parsed.options) {
    if (given.id == kUserLevel) r.level = static_cast<uint16_t>(NumberOf("level", given.value, 65535));
    if (given.id == kUserTimeLeft) r.timeLeft = static_cast<int16_t>(NumberOf("time-left", given.value, 32767));
  }
  const std::vector<std::string>& rest = parsed.words;
  const bool wantsName = r.command != "list";
  if (rest.empty()) throw UsageError{program + " needs DIR" + (wantsName ? " and NAME" : "")};
  r.dir = rest[0];
  for (size_t i = 1; i < rest.size(); ++i) r.name += (r.name.empty() ? "" : " ") + rest[i];
  if (wantsName && r.name.empty()) throw UsageError{program + " needs NAME after DIR"};
  if (!wantsName && rest.size() > 1) throw UsageError{program + " takes only DIR"};
  if (r.command == "set" && !r.level && !r.timeLeft) throw UsageError{program + " needs --level or --time-left"};
  return r;
}

std::string Utf8(const std::string& cp437) { return node::TextFor(node::Charset::kUtf8, cp437); }

std::string MinutesText(const std::optional<int>& minutes) { return minutes ? std::to_string(*minutes) : "unlimited"; }

// The BBS's files as the tools use them.
struct Bbs {
  fs::path users, alias, days;
  std::optional<LevelsTable> levels;
};

Bbs Open(const fs::path& dir) {
  UseBbsDirectory(dir);
  Bbs b;
  b.users = UserFileOf(1);
  b.alias = AliasFileOf(1);
  b.days = DaysFile();
  b.levels = LoadLevels(LevelsFile());
  return b;
}

UserEntry Named(const Bbs& b, const std::string& name) {
  const std::optional<UserEntry> u = FindCaller(b.users, name);
  if (!u) throw UserRefused("no user \"" + name + "\" in " + b.users.string());
  return *u;
}

// No call starts for the user while the lock lives; refused when one is on.
void RefuseInCall(const UserEntry& u) {
  if (const int node = NodeOfUser(CountNodes(), u.number); node != 0)
    throw UserRefused("\"" + Utf8(u.name) + "\" is in a call on node " + std::to_string(node) +
                      ": try again when it has ended");
}

// The day entry once the sysop set the minutes left today: dated today, so that a
// log-on today keeps them.
void SetToday(const Bbs& b, const std::string& name) {
  if (!b.levels) return;  // no time is kept
  const Date today = LocalToday();
  UpdateDay(b.days, name, [&](const std::optional<DayEntry>& last) {
    if (last && last->date >= today) return *last;
    return DayEntry{name, today, 0};
  });
}

void List(const Bbs& b, std::ostream& out) {
  const DayTable days = LoadDays(b.days);
  const Date today = LocalToday();
  out << "number  name                       level  left today  per day    last call\n";
  for (const UserEntry& u : ReadCallers(b.users)) {
    if (u.name.empty()) continue;  // a deleted user
    const DayEntry* day = days.Find(u.name);
    int left = u.timeLeft;
    std::string perDay = "-";
    if (b.levels) {
      const Level& level = b.levels->For(u.accessLevel);
      left = TimeAtLogOn(level, u.name, u.timeLeft, day ? std::optional<DayEntry>(*day) : std::nullopt, today).timeLeft;
      perDay = MinutesText(level.perDay);
    }
    char line[200];
    std::snprintf(line, sizeof line, "%6u  %-25s  %5u  %10d  %-9s  %s", u.number, Utf8(u.name).c_str(),
                  unsigned{u.accessLevel}, left, perDay.c_str(), day ? DateText(day->date).c_str() : "");
    std::string text = line;
    out << text.erase(text.find_last_not_of(' ') + 1) << '\n';
  }
}

void Add(const Bbs& b, const Request& r, std::ostream& out) {
  NewUser user{r.name, 0, 0};
  if (r.level)
    user.accessLevel = *r.level;
  else if (b.levels && b.levels->newLevel)
    user.accessLevel = *b.levels->newLevel;
  else
    throw UsageError{"users add needs --level N: the levels file has no \"new\" line"};
  if (r.timeLeft)
    user.timeLeft = *r.timeLeft;
  else if (b.levels)
    user.timeLeft = static_cast<int16_t>(b.levels->For(user.accessLevel).perDay.value_or(kUnlimitedDay));
  else
    throw UsageError{"users add needs --time-left M: there is no levels file"};
  const uint32_t number = AppendUser(b.users, b.alias, user);
  SetToday(b, user.name);
  out << "User " << number << " added: " << user.name << ", level " << user.accessLevel << ", " << user.timeLeft
      << " minutes left today. Its password: vorli-node passwd --bbs " << r.dir.string() << " " << user.name << "\n";
}

void Set(const Bbs& b, const Request& r, std::ostream& out) {
  const LogOnLock noCallStarts;
  const UserEntry found = Named(b, r.name);
  RefuseInCall(found);
  const UserEntry u = ChangeUser(b.users, found.number, [&](UserEntry& e) {
    if (r.level) e.accessLevel = *r.level;
    if (r.timeLeft) e.timeLeft = *r.timeLeft;
  });
  if (r.timeLeft) SetToday(b, u.name);
  out << "User " << u.number << " (" << Utf8(u.name) << "): level " << u.accessLevel << ", " << u.timeLeft
      << " minutes left today.\n";
}

void Delete(const Bbs& b, const Request& r, std::ostream& out) {
  const LogOnLock noCallStarts;
  const UserEntry u = Named(b, r.name);
  RefuseInCall(u);
  // The password first: a user left without one cannot log on, one left with it could.
  RemovePassword(PasswordFile(), u.name);
  ForgetDay(b.days, u.name);
  DeleteUser(b.users, b.alias, u.number);
  out << "User " << u.number << " (" << Utf8(u.name) << ") deleted. vorli-node accounts purge " << r.dir.string()
      << " closes the account.\n";
}

}  // namespace

int RunUsers(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Request r = Parse(args);
  try {
    const Bbs b = Open(r.dir);
    if (r.command == "list") List(b, out);
    if (r.command == "add") Add(b, r, out);
    if (r.command == "set") Set(b, r, out);
    if (r.command == "delete") Delete(b, r, out);
  } catch (const UserRefused& e) {
    err << "vorli-node: " << e.what() << "\n";
    return kExitRefused;
  }
  return 0;
}

}  // namespace node::host
