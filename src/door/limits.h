// The limits file VORLI.CFG: per access level, the maximum balance and the
// maximum withdrawal per day.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace door {

constexpr int16_t kNoLimit = 1440;  // minutes: a whole day

struct LimitsEntry {
  int16_t Level = 0;
  int16_t MaxBalance = 0;
  int16_t MaxWithdrawalPerDay = 0;
};
using LimitsTable = std::vector<LimitsEntry>;

// Reads VORLI.CFG and sets the caller's MaxBalance and MaxWithdrawalPerDay;
// without the file it stops the door.
void LoadLimits();

// The entries of the limits file's text, in file order.
LimitsTable ReadLimitsTable(const std::string& fileName);
// The caller's two limits from a table, for an access level.
LimitsEntry LimitsFor(const LimitsTable& table, int16_t accessLevel);
// A piece of a line as a number: 0 when it is not one; the low 16 bits otherwise.
int16_t ParseNumber(const std::string& piece);

}  // namespace door
