// Reading VORLI.CFG into a table in file order and walking it for the caller's level.
#include "door/limits.h"

#include <algorithm>
#include <string_view>

#include "bbs/config.h"
#include "bbs/user_file.h"
#include "caller/caller_state.h"
#include "common/text.h"
#include "common/text_file.h"
#include "pc/crt.h"
#include "pc/stops.h"

namespace door {
namespace {

using caller::Caller;

constexpr const char* kLimitsFile = "VORLI.CFG";

// The text between two positions of a line (0-based, `end` excluded); empty when
// the range is empty or a delimiter is missing.
std::string Piece(const std::string& line, size_t begin, size_t end) {
  if (begin == std::string::npos || end == std::string::npos || begin >= end) return {};
  return line.substr(begin, end - begin);
}

int16_t NumberOf(std::string piece) {
  common::TrimBlanks(piece);
  return ParseNumber(piece);
}

// level "=" maximum balance ";" maximum withdrawal per day. A missing "=" or ";"
// leaves the pieces it would delimit empty, so they count as 0.
LimitsEntry ParseLine(const std::string& line) {
  const size_t equals = line.find('=');
  const size_t semicolon = line.find(';');
  const size_t afterEquals = equals == std::string::npos ? std::string::npos : equals + 1;
  const size_t afterSemicolon = semicolon == std::string::npos ? std::string::npos : semicolon + 1;
  LimitsEntry e;
  e.Level = NumberOf(Piece(line, 0, equals));
  e.MaxBalance = NumberOf(Piece(line, afterEquals, semicolon));
  e.MaxWithdrawalPerDay = NumberOf(Piece(line, afterSemicolon, line.size()));
  return e;
}

bool OnlyBlanks(const std::string& line) { return line.find_first_not_of(common::kBlank) == std::string::npos; }

[[noreturn]] void StopWithoutLimits() {
  pc::crt::WriteLn("VORLI.CFG not found! Exiting...");
  bbs::CloseBbsFiles();
  bbs::CloseUserFiles();
  pc::Halt(0);
}

}  // namespace

int16_t ParseNumber(const std::string& piece) {
  const size_t first = std::min(piece.find_first_not_of(common::kBlank), piece.size());  // leading blanks skipped
  const auto value = common::ParseInteger(std::string_view(piece).substr(first));
  return value ? static_cast<int16_t>(static_cast<uint16_t>(*value)) : 0;
}

LimitsTable ReadLimitsTable(const std::string& fileName) {
  common::TextFile file;
  if (common::OpenTextFile(file, fileName) != 0) StopWithoutLimits();
  LimitsTable table;
  while (!common::TextEof(file)) {
    const std::string line = common::TextReadLine(file);
    if (!OnlyBlanks(line)) table.push_back(ParseLine(line));  // a blank line is no entry
  }
  common::CloseTextFile(file);
  return table;
}

LimitsEntry LimitsFor(const LimitsTable& table, int16_t accessLevel) {
  LimitsEntry result{0, kNoLimit, kNoLimit};
  for (size_t i = 0; i < table.size(); ++i) {
    if (accessLevel == table[i].Level) return table[i];
    if (accessLevel < table[i].Level) return i == 0 ? LimitsEntry{} : table[i - 1];
  }
  return result;
}

void LoadLimits() {
  const LimitsEntry limits = LimitsFor(ReadLimitsTable(kLimitsFile), static_cast<int16_t>(Caller.AccessLevel));
  Caller.MaxBalance = limits.MaxBalance;
  Caller.MaxWithdrawalPerDay = limits.MaxWithdrawalPerDay;
}

}  // namespace door
