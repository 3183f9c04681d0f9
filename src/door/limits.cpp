// Reading VORLI.CFG into a table in file order and walking it for the caller's level.
#include "door/limits.h"

#include "bbs/config.h"
#include "bbs/user_file.h"
#include "caller/caller_state.h"
#include "common/text_file.h"
#include "pc/crt.h"
#include "pc/stops.h"

namespace door {
namespace {

using caller::Caller;

constexpr const char* kLimitsFile = "VORLI.CFG";

[[noreturn]] void StopWithoutLimits() {
  pc::crt::WriteLn("VORLI.CFG not found! Exiting...");
  bbs::CloseBbsFiles();
  bbs::CloseUserFiles();
  pc::Halt(0);
}

}  // namespace

LimitsTable ReadLimitsTable(const std::string& fileName) {
  common::TextFile file;
  if (common::OpenTextFile(file, fileName) != 0) StopWithoutLimits();
  LimitsTable table;
  while (!common::TextEof(file)) {
    const std::string line = common::TextReadLine(file);
    if (!common::IsBlankLimitsLine(line)) table.push_back(common::ParseLimitsLine(line));  // a blank line is no entry
  }
  common::CloseTextFile(file);
  return table;
}

void LoadLimits() {
  const LimitsEntry limits = LimitsFor(ReadLimitsTable(kLimitsFile), static_cast<int16_t>(Caller.AccessLevel));
  Caller.MaxBalance = limits.MaxBalance;
  Caller.MaxWithdrawalPerDay = limits.MaxWithdrawalPerDay;
}

}  // namespace door
