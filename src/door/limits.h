// The limits file VORLI.CFG: per access level, the maximum balance and the
// maximum withdrawal per day.
#pragma once

#include <string>

#include "common/limits_table.h"

namespace door {

using common::kNoLimit;
using common::LimitsEntry;
using common::LimitsFor;
using common::LimitsTable;
using common::ParseNumber;

// Reads VORLI.CFG and sets the caller's MaxBalance and MaxWithdrawalPerDay;
// without the file it stops the door.
void LoadLimits();

// The entries of the limits file's text, in file order; without the file it stops the door.
LimitsTable ReadLimitsTable(const std::string& fileName);

}  // namespace door
