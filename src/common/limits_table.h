// The lines of the limits file VORLI.CFG and the table they make: per access level,
// the maximum balance and the maximum withdrawal per day. The door reads the file
// for its caller; the node host's account tools read it to check the accounts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace common {

constexpr int16_t kNoLimit = 1440;  // minutes: a whole day

struct LimitsEntry {
  int16_t Level = 0;
  int16_t MaxBalance = 0;
  int16_t MaxWithdrawalPerDay = 0;
};
using LimitsTable = std::vector<LimitsEntry>;

// level "=" maximum balance ";" maximum withdrawal per day. A missing "=" or ";"
// leaves the pieces it would delimit empty, so they count as 0.
LimitsEntry ParseLimitsLine(const std::string& line);
// A line of blanks only is no entry.
bool IsBlankLimitsLine(const std::string& line);
// The two limits from a table, for an access level.
LimitsEntry LimitsFor(const LimitsTable& table, int16_t accessLevel);
// A piece of a line as a number: 0 when it is not one; the low 16 bits otherwise.
int16_t ParseNumber(const std::string& piece);

}  // namespace common
