// The levels file DATA/vorli-node.levels, beside USER.SL2: the minutes each access
// level gets per day and per call, and the level of callers who sign up. One line
// per level, "LEVEL MINUTES-PER-DAY [MINUTES-PER-CALL]", each number 0 to 1440 or
// "unlimited"; "new LEVEL" turns sign-up on; '#' starts a comment; blank lines are
// fine. Levels ascend. The first line at or above a caller's level applies; a
// caller above the last gets the last. Without the file the host keeps no time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/host/bbs_records.h"

namespace node::host {

constexpr const char* kLevelsFileName = "vorli-node.levels";
constexpr int kMinutesPerDayMost = 1440;  // a day; more is "unlimited"
// Larger files are refused unread.
constexpr size_t kMostLevelsFile = 1 << 16;

struct Level {
  uint16_t level = 0;
  std::optional<int> perDay;   // minutes; none: unlimited
  std::optional<int> perCall;  // minutes; none: unlimited
  friend bool operator==(const Level&, const Level&) = default;
};

struct LevelsTable {
  std::vector<Level> levels;         // ascending, at least one
  std::optional<uint16_t> newLevel;  // sign-up is on, and gives this level
  // The first level at or above `accessLevel`; the last one above them all.
  const Level& For(uint16_t accessLevel) const;
  friend bool operator==(const LevelsTable&, const LevelsTable&) = default;
};

// A line of the levels file that cannot be taken, and why.
struct LevelsProblem {
  size_t line = 0;  // from 1
  std::string what;
};

// Reads the text of a levels file: the table, or the first line that is wrong.
// Lines end in LF (a CR before it is taken off); the last may lack it.
struct ParsedLevels {
  std::optional<LevelsTable> table;
  LevelsProblem problem;  // when there is no table
};
ParsedLevels ParseLevels(std::string_view text);
// The text that reads back as `table`.
std::string FormatLevels(const LevelsTable& table);

// A levels file that cannot be used: "PATH line N: WHAT" or "cannot read PATH: ...".
// The node host stops at start on it with the command-line exit code.
struct LevelsFileError : HostError {
  using HostError::HostError;
};

// The levels file of the BBS whose drive C: is in use: beside USER.SL2.
std::filesystem::path LevelsFile();
// The file's table; none when there is no file (the host keeps no time).
// LevelsFileError for a file that cannot be read or holds a wrong line.
std::optional<LevelsTable> LoadLevels(const std::filesystem::path& file);

}  // namespace node::host
