// Reading the levels file strictly, line by line, and the walk for a caller's level.
#include "node/host/levels.h"

#include <charconv>

#include "node/host/host_file.h"

namespace node::host {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnlimited = "unlimited";
constexpr std::string_view kNew = "new";
constexpr std::string_view kBlanks = " \t";
constexpr unsigned kLevelMost = 65535;  // the user record's 16-bit field

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  for (size_t at = line.find_first_not_of(kBlanks); at != std::string_view::npos;
       at = line.find_first_not_of(kBlanks, at)) {
    const size_t end = std::min(line.find_first_of(kBlanks, at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// Decimal digits only, no sign, at most `most`.
std::optional<unsigned> Number(std::string_view word, unsigned most) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size() || value > most) return std::nullopt;
  return value;
}

std::string Quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

std::optional<uint16_t> LevelOf(std::string_view word, std::string& problem) {
  const std::optional<unsigned> n = Number(word, kLevelMost);
  if (!n) problem = Quoted(word) + " is no access level (0 to 65535)";
  return n ? std::optional<uint16_t>(static_cast<uint16_t>(*n)) : std::nullopt;
}

// Minutes, or none for unlimited; `problem` set when the word is neither.
std::optional<int> MinutesOf(std::string_view word, std::string& problem) {
  if (word == kUnlimited) return std::nullopt;
  const std::optional<unsigned> n = Number(word, kMinutesPerDayMost);
  if (!n) problem = Quoted(word) + " is no number of minutes (0 to 1440, or unlimited)";
  return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
}

// One line's words into the table; the problem, or empty.
std::string TakeLine(const std::vector<std::string_view>& words, LevelsTable& table) {
  std::string problem;
  if (words[0] == kNew) {
    if (words.size() != 2) return "\"new\" wants one access level: new LEVEL";
    if (table.newLevel) return "a second \"new\" line";
    table.newLevel = LevelOf(words[1], problem);
    return problem;
  }
  if (words.size() > 3) return "more than LEVEL MINUTES-PER-DAY [MINUTES-PER-CALL]";
  if (words.size() < 2) return "no minutes per day: LEVEL MINUTES-PER-DAY [MINUTES-PER-CALL]";
  Level level;
  const std::optional<uint16_t> number = LevelOf(words[0], problem);
  if (!problem.empty()) return problem;
  level.level = *number;
  level.perDay = MinutesOf(words[1], problem);
  if (!problem.empty()) return problem;
  if (words.size() == 3) level.perCall = MinutesOf(words[2], problem);
  if (!problem.empty()) return problem;
  if (!table.levels.empty() && level.level <= table.levels.back().level)
    return "level " + std::to_string(level.level) + " after level " + std::to_string(table.levels.back().level) +
           ": the levels must ascend";
  table.levels.push_back(level);
  return {};
}

std::string MinutesText(const std::optional<int>& minutes) {
  return minutes ? std::to_string(*minutes) : std::string(kUnlimited);
}

}  // namespace

const Level& LevelsTable::For(uint16_t accessLevel) const {
  for (const Level& l : levels)
    if (l.level >= accessLevel) return l;
  return levels.back();
}

ParsedLevels ParseLevels(std::string_view text) {
  LevelsTable table;
  for (const TextLine& l : LinesOf(text)) {
    std::string_view line = l.text;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    for (const char c : line)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
        return {std::nullopt, {l.number, "a control character in the line"}};
    const std::vector<std::string_view> words = Words(line);
    if (words.empty()) continue;
    if (std::string problem = TakeLine(words, table); !problem.empty()) return {std::nullopt, {l.number, problem}};
  }
  if (table.levels.empty()) return {std::nullopt, {0, "no level in the file (LEVEL MINUTES-PER-DAY)"}};
  return {table, {}};
}

std::string FormatLevels(const LevelsTable& table) {
  std::string text;
  if (table.newLevel) text += "new " + std::to_string(*table.newLevel) + "\n";
  for (const Level& l : table.levels) {
    text += std::to_string(l.level) + " " + MinutesText(l.perDay);
    if (l.perCall) text += " " + MinutesText(l.perCall);
    text += "\n";
  }
  return text;
}

fs::path LevelsFile() { return UserFileOf(1).parent_path() / kLevelsFileName; }

std::optional<LevelsTable> LoadLevels(const fs::path& file) {
  std::optional<std::string> text;
  try {
    text = ReadHostFile(file, kMostLevelsFile, FileGuard::kNone);
  } catch (const HostError& e) {
    throw LevelsFileError(e.what());
  }
  if (!text) return std::nullopt;
  ParsedLevels parsed = ParseLevels(*text);
  if (!parsed.table) {
    const LevelsProblem& p = parsed.problem;
    throw LevelsFileError(file.string() + (p.line ? " line " + std::to_string(p.line) : std::string()) + ": " + p.what);
  }
  return parsed.table;
}

}  // namespace node::host
