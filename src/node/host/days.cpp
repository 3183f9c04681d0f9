// The day file read and written whole, and the log-on rule over injected dates.
#include "node/host/days.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "node/host/host_file.h"
#include "node/host/password_file.h"

namespace node::host {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMostName = 30;  // as long as a name in the user record
// Shared by LineProblem, which refuses a larger figure, and AfterCall, which stops at it, so a
// total made by AfterCall can be read back.
constexpr int kMostMinutesUsed = 1000000;
constexpr mode_t kOwnerOnly = 0600;

// Names are filed as the password file files them.
std::string Key(std::string_view name) { return PasswordKey(name); }

bool Leap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// `month` must already be 1 to 12, since it indexes the table unchecked; ParseDate tests it first.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && Leap(year) ? 29 : kDays[month - 1];
}

// The whole text must be one number from 0 to `most`. from_chars alone would take a minus sign and
// stop quietly at the first other character, hence the tests of the sign and of `end`. Leading
// zeros pass, so "07" gives 7, as months and days need.
std::optional<int> Digits(std::string_view text, int most) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text[0] == '-' || text[0] == '+' || ec != std::errc() || end != text.data() + text.size() ||
      value > most)
    return std::nullopt;
  return value;
}

// An empty answer means the line is good. `entry` is filled step by step, so after a problem it is
// only partly set and ParseDays drops it.
std::string LineProblem(std::string_view line, const DayTable& table, DayEntry& entry) {
  const size_t tab1 = line.find('\t');
  const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos || line.find('\t', tab2 + 1) != std::string_view::npos)
    return "not NAME<TAB>YYYY-MM-DD<TAB>MINUTES";
  entry.name = std::string(line.substr(0, tab1));
  // The name must already be in its filed form: Find compares a key with the stored text, so any
  // other spelling would never be found. The cast keeps bytes above 0x7F from counting as negative
  // and so as control characters.
  if (entry.name.empty() || entry.name.size() > kMostName || entry.name != Key(entry.name) ||
      std::any_of(entry.name.begin(), entry.name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    return "not an upper-cased name of 1 to 30 characters";
  const std::optional<Date> date = ParseDate(line.substr(tab1 + 1, tab2 - tab1 - 1));
  if (!date) return "\"" + std::string(line.substr(tab1 + 1, tab2 - tab1 - 1)) + "\" is no date (YYYY-MM-DD)";
  entry.date = *date;
  const std::string_view minutes = line.substr(tab2 + 1);
  // "0" passes but "05" does not, so FormatDays gives back the same text for every accepted
  // figure.
  const std::optional<int> used = minutes.size() > 1 && minutes[0] == '0' ? std::nullopt  // written as it is read
                                                                          : Digits(minutes, kMostMinutesUsed);
  if (!used) return "\"" + std::string(line.substr(tab2 + 1)) + "\" is no number of minutes";
  entry.minutesUsed = *used;
  if (table.Find(entry.name) != nullptr) return "a second line for " + entry.name;
  return {};
}

}  // namespace

std::optional<Date> ParseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::optional<int> year = Digits(text.substr(0, 4), 9999), month = Digits(text.substr(5, 2), 12),
                           day = Digits(text.substr(8, 2), 31);
  // The order matters: DaysIn is reached only once the month is known to be in range. 2024-02-29
  // passes, 2023-02-29 does not.
  if (!year || !month || !day || *year < 1 || *month < 1 || *day < 1 || *day > DaysIn(*year, *month))
    return std::nullopt;
  return Date{*year, *month, *day};
}

std::string DateText(const Date& d) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

Date LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The pointer goes into `entries`, so it holds only until the table is changed.
const DayEntry* DayTable::Find(std::string_view name) const {
  const std::string key = Key(name);
  for (const DayEntry& e : entries)
    if (e.name == key) return &e;
  return nullptr;
}

ParsedDays ParseDays(std::string_view text) {
  DayTable table;
  for (const TextLine& line : LinesOf(text)) {
    const std::string where = "line " + std::to_string(line.number) + ": ";
    // A last line cut short could still look valid, 120 minutes reading as 12, so a missing line
    // end fails the whole text.
    if (!line.ended) return {std::nullopt, where + "no line end"};
    DayEntry entry;
    const std::string problem = LineProblem(line.text, table, entry);
    if (!problem.empty()) return {std::nullopt, where + problem};
    table.entries.push_back(std::move(entry));
  }
  return {table, {}};
}

std::string FormatDays(const DayTable& table) {
  std::string text;
  for (const DayEntry& e : table.entries)
    text += e.name + "\t" + DateText(e.date) + "\t" + std::to_string(e.minutesUsed) + "\n";
  return text;
}

fs::path DaysFile() { return UserFileOf(1).parent_path() / kDaysFileName; }

DayTable LoadDays(const fs::path& file) {
  const std::optional<std::string> text = ReadHostFile(file, kMostDaysFile, FileGuard::kOwnerWrites);
  if (!text) return {};
  ParsedDays parsed = ParseDays(*text);
  // Going on with an empty table here would let the next UpdateDay write over everyone's entries.
  if (!parsed.table)
    throw HostError(file.string() + " " + parsed.problem + " (mend or remove that line; nothing was changed)");
  return std::move(*parsed.table);
}

DayEntry UpdateDay(const fs::path& file, std::string_view name,
                   const std::function<DayEntry(const std::optional<DayEntry>&)>& change) {
  const std::string key = Key(name);
  // Taken before the load and held through the write, so two writers cannot both start from the
  // same table and lose one change. `change` runs under the lock too; if it throws, the file stays
  // as it was.
  const WriterLock lock(file);
  DayTable table = LoadDays(file);
  auto found = std::find_if(table.entries.begin(), table.entries.end(), [&](auto& e) { return e.name == key; });
  DayEntry entry = change(found == table.entries.end() ? std::nullopt : std::optional<DayEntry>(*found));
  // Set after `change`, so the callback cannot file the entry under another name.
  entry.name = key;
  if (found != table.entries.end() && *found == entry) return entry;  // as it was: the file is not written again
  if (found != table.entries.end())
    *found = entry;
  else
    table.entries.push_back(entry);
  ReplaceHostFile(file, FormatDays(table), kOwnerOnly);
  return entry;
}

bool ForgetDay(const fs::path& file, std::string_view name) {
  const std::string key = Key(name);
  const WriterLock lock(file);
  DayTable table = LoadDays(file);
  if (std::erase_if(table.entries, [&](const DayEntry& e) { return e.name == key; }) == 0) return false;
  ReplaceHostFile(file, FormatDays(table), kOwnerOnly);
  return true;
}

LogOnTime TimeAtLogOn(const Level& level, std::string_view name, int16_t timeLeft, const std::optional<DayEntry>& last,
                      const Date& today) {
  LogOnTime t;
  // Only a later date starts a new day; a clock set back gives no fresh allowance.
  const bool newDate = !last || today > last->date;
  t.day = newDate ? DayEntry{Key(name), today, 0} : *last;
  int16_t left = std::max<int16_t>(timeLeft, 0);
  if (!level.perDay)
    left = std::max(left, kUnlimitedDay);
  else if (newDate)
    left = static_cast<int16_t>(*level.perDay);
  t.timeLeft = left;
  // The per-call limit shortens this call but not the day's `timeLeft`. With 60 a day and 45 a
  // call, a new date gives timeLeft 60 and callMinutes 45; a later call that day with 15 left gets
  // 15.
  t.callMinutes = level.perCall ? std::min<int16_t>(left, static_cast<int16_t>(*level.perCall)) : left;
  t.refused = t.callMinutes <= 0;
  return t;
}

DayEntry AfterCall(DayEntry day, int minutes) {
  day.minutesUsed = std::min(kMostMinutesUsed, day.minutesUsed + std::max(minutes, 0));
  return day;
}

// Worked out in int and held at 0: 30 left and 45 spent gives 0, and a negative `minutesInDoor`
// adds nothing.
int16_t TimeLeftAfterCall(int16_t doorLeft, int minutesInDoor) {
  return static_cast<int16_t>(std::max(0, int{doorLeft} - std::max(minutesInDoor, 0)));
}

}  // namespace node::host
