// The day: per user, the date of the last call and the minutes used on that date,
// in the node host's own file DATA/vorli-node.days beside USER.SL2 (one line per
// user, "NAME<TAB>YYYY-MM-DD<TAB>MINUTES", NAME upper-cased), and the rule that
// gives a caller the day's minutes at log-on. The file is read strictly (a damaged
// one is refused whole, never half used) and written whole under its lock.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/host/levels.h"

namespace node::host {

constexpr const char* kDaysFileName = "vorli-node.days";
constexpr size_t kMostDaysFile = 16 << 20;
// What a caller with no minutes left today is told, in one line, before a node is taken.
constexpr const char* kNoMinutesLeft = "You have no minutes left today. Please call again tomorrow.";
// The minutes a caller of a level without a daily limit has at least at each log-on.
constexpr int16_t kUnlimitedDay = 1440;

struct Date {
  int year = 0, month = 0, day = 0;
  friend auto operator<=>(const Date&, const Date&) = default;
};
// "YYYY-MM-DD" of a real date (leap years counted), or none.
std::optional<Date> ParseDate(std::string_view text);
std::string DateText(const Date& date);
// The host's local date now (a clock faked for the process included).
Date LocalToday();

struct DayEntry {
  std::string name;     // upper-cased, without surrounding blanks
  Date date;            // of the last call
  int minutesUsed = 0;  // on that date
  friend bool operator==(const DayEntry&, const DayEntry&) = default;
};

struct DayTable {
  std::vector<DayEntry> entries;
  const DayEntry* Find(std::string_view name) const;  // case-blind, blanks around ignored
};

// The text of a day file: the table, or the first wrong line ("line N: WHAT").
struct ParsedDays {
  std::optional<DayTable> table;
  std::string problem;
};
ParsedDays ParseDays(std::string_view text);
std::string FormatDays(const DayTable& table);

// The day file of the BBS whose drive C: is in use: beside USER.SL2.
std::filesystem::path DaysFile();
// The file's table; empty when there is no file. HostError, naming the file and
// the line, for a damaged file, and for one another user owns or may write.
DayTable LoadDays(const std::filesystem::path& file);
// Under the file's lock: the entry of `name` becomes what `change` makes of the one
// on file (none yet: nullopt), and the file is written whole (mode 0600); an entry
// left as it was is not written at all. Answers the new entry. A damaged file is
// left as it is: HostError.
DayEntry UpdateDay(const std::filesystem::path& file, std::string_view name,
                   const std::function<DayEntry(const std::optional<DayEntry>&)>& change);
// Takes the entry of `name` out the same way; false when there was none.
bool ForgetDay(const std::filesystem::path& file, std::string_view name);

// The caller's time at log-on.
struct LogOnTime {
  bool refused = false;     // no minutes left today: kNoMinutesLeft, and hang up
  int16_t timeLeft = 0;     // USER.SL2's time field from this log-on on
  int16_t callMinutes = 0;  // the most this call may last: the time left, capped per call
  DayEntry day;             // the caller's day entry from this log-on on
};
// The rule, for a caller of `level` whose record holds `timeLeft` and whose day
// entry is `last` (none: never called), on `today`. On a date after the entry's,
// the time left becomes the level's minutes per day and the minutes used start
// at 0; on the same date (or an earlier one: a clock set back) the time left stays
// what it is. A level without a daily limit has at least kUnlimitedDay. Minutes
// banked in the door are not touched.
LogOnTime TimeAtLogOn(const Level& level, std::string_view name, int16_t timeLeft, const std::optional<DayEntry>& last,
                      const Date& today);
// The entry after a call that used `minutes` of it.
DayEntry AfterCall(DayEntry day, int minutes);
// The time left after the door: what the door left less the minutes used in it, never below 0.
int16_t TimeLeftAfterCall(int16_t doorLeft, int minutesInDoor);

}  // namespace node::host
