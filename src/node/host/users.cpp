// The users tools: one getopt_long table per command, which also makes its help.
#include "node/host/users.h"

#include <getopt.h>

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

enum Key : int { kHelp = 'h', kLevel = 256, kTimeLeft };

struct Option {
  const char* name;
  int key;
  const char* value;  // nullptr: the option takes none
  const char* help;
};

struct Command {
  const char* name;
  const char* synopsis;
  const char* what;
  std::vector<Option> options;
};

const Option kHelpOption{"help", kHelp, nullptr, "this text"};
const Option kLevelOption{"level", kLevel, "N", "the access level, 0 to 65535"};
const Option kTimeLeftOption{"time-left", kTimeLeft, "M", "the minutes left today, 0 to 32767"};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"list",
       "users list DIR",
       "Every user of USER.SL2: number, name, level, the minutes the user has on a call now (left today), the "
       "level's minutes per day, and the date of the last call.",
       {kHelpOption}},
      {"add",
       "users add DIR NAME [--level N] [--time-left M]",
       "Appends a user to USER.SL2 and ALIAS.SL2 under the BBS's locks. NAME: 1 to 25 printable ASCII characters, "
       "no user's name in any case. The level defaults to the levels file's \"new\" level, the minutes left today "
       "to that level's minutes per day. Set the password with vorli-node passwd.",
       {kLevelOption, kTimeLeftOption, kHelpOption}},
      {"set",
       "users set DIR NAME [--level N] [--time-left M]",
       "Changes a user's level or minutes left today, under the user record's lock; refused while the user is in a "
       "call.",
       {kLevelOption, kTimeLeftOption, kHelpOption}},
      {"delete",
       "users delete DIR NAME",
       "Deletes a user: the record keeps its number with an empty name, level 0 and no time; the alias entry, the "
       "day and the password go. Refused while the user is in a call. Then accounts purge DIR closes the account.",
       {kHelpOption}},
  };
  return commands;
}

// `text` in lines of at most 78 columns, each after `indent`.
void PrintWrapped(std::string_view text, const char* indent, std::ostream& out) {
  constexpr size_t kWidth = 78;
  std::string line;
  while (!text.empty()) {
    const size_t end = std::min(text.find(' '), text.size());
    if (!line.empty() && line.size() + 1 + end > kWidth - std::string_view(indent).size()) {
      out << indent << line << "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  if (!line.empty()) out << indent << line << "\n";
}

void PrintHelp(const Command& c, std::ostream& out) {
  out << "Usage: vorli-node " << c.synopsis << "\n";
  PrintWrapped(std::string(c.what) + " DIR is the BBS directory; NAME may be several words.", "  ", out);
  out << "Options:\n";
  for (const Option& o : c.options) {
    std::string left = std::string("--") + o.name + (o.value ? std::string(" ") + o.value : "");
    left.resize(std::max<size_t>(left.size() + 2, 16), ' ');
    out << "  " << left << o.help << "\n";
  }
  PrintWrapped(
      "Exit codes: 0 done; 1 a file cannot be read or written (one line naming it); 2 a wrong command line; 3 "
      "refused (the name is a user's already, no such user, the user is in a call, a name not allowed).",
      "", out);
}

void PrintOverview(std::ostream& out) {
  out << "vorli-node users: the BBS's users, safe while nodes run.\n";
  for (const Command& c : Commands()) out << "  vorli-node " << c.synopsis << "\n";
  out << "vorli-node users COMMAND --help tells more.\n";
}

struct Request {
  const Command* command = nullptr;
  bool help = false;
  fs::path dir;
  std::string name;
  std::optional<uint16_t> level;
  std::optional<int16_t> timeLeft;
};

int NumberOf(const char* option, const char* text, int most) {
  const std::string_view s(text);
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value < 0 || value > most)
    throw UsageError{std::string("--") + option + " wants a number from 0 to " + std::to_string(most) + ", not \"" +
                     std::string(s) + "\""};
  return value;
}

Request Parse(const Command& c, const std::vector<std::string>& args) {
  Request r;
  r.command = &c;
  const std::string program = std::string("users ") + c.name;
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin() + 1, args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<option> table;
  for (const Option& o : c.options)
    table.push_back({o.name, o.value ? required_argument : no_argument, nullptr, o.key});
  table.push_back({nullptr, 0, nullptr, 0});
  optind = 0;  // a fresh scan
  opterr = 0;
  for (int key;
       (key = getopt_long(static_cast<int>(argv.size() - 1), argv.data(), ":h", table.data(), nullptr)) != -1;) {
    switch (key) {
      case kHelp: r.help = true; break;
      case kLevel: r.level = static_cast<uint16_t>(NumberOf("level", optarg, 65535)); break;
      case kTimeLeft: r.timeLeft = static_cast<int16_t>(NumberOf("time-left", optarg, 32767)); break;
      case ':': throw UsageError{program + ": " + argv[static_cast<size_t>(optind - 1)] + " needs a value"};
      default: throw UsageError{program + " does not know \"" + argv[static_cast<size_t>(optind - 1)] + "\""};
    }
  }
  if (r.help) return r;
  const std::vector<std::string> rest(argv.begin() + optind, argv.end() - 1);  // as getopt_long ordered them
  const bool wantsName = std::string(c.name) != "list";
  if (rest.empty()) throw UsageError{program + " needs DIR" + (wantsName ? " and NAME" : "")};
  r.dir = rest[0];
  for (size_t i = 1; i < rest.size(); ++i) r.name += (r.name.empty() ? "" : " ") + rest[i];
  if (wantsName && r.name.empty()) throw UsageError{program + " needs NAME after DIR"};
  if (!wantsName && rest.size() > 1) throw UsageError{program + " takes only DIR"};
  if (std::string(c.name) == "set" && !r.level && !r.timeLeft)
    throw UsageError{program + " needs --level or --time-left"};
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
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    PrintOverview(out);
    return 0;
  }
  const Command* command = nullptr;
  for (const Command& c : Commands())
    if (!args.empty() && args[0] == c.name) command = &c;
  if (!command) throw UsageError{"users wants list, add, set or delete"};
  const Request r = Parse(*command, args);
  if (r.help) {
    PrintHelp(*command, out);
    return 0;
  }
  try {
    const Bbs b = Open(r.dir);
    const std::string name = command->name;
    if (name == "list") List(b, out);
    if (name == "add") Add(b, r, out);
    if (name == "set") Set(b, r, out);
    if (name == "delete") Delete(b, r, out);
  } catch (const UserRefused& e) {
    err << "vorli-node: " << e.what() << "\n";
    return kExitRefused;
  }
  return 0;
}

}  // namespace node::host
