// Lines of VORLI.CFG as entries, and the walk of the table for an access level.
#include "common/limits_table.h"

#include <algorithm>
#include <string_view>

#include "common/text.h"

namespace common {
namespace {

// The text between two positions of a line (0-based, `end` excluded); empty when
// the range is empty or a delimiter is missing.
std::string Piece(const std::string& line, size_t begin, size_t end) {
  if (begin == std::string::npos || end == std::string::npos || begin >= end) return {};
  return line.substr(begin, end - begin);
}

int16_t NumberOf(std::string piece) {
  TrimBlanks(piece);
  return ParseNumber(piece);
}

}  // namespace

LimitsEntry ParseLimitsLine(const std::string& line) {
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

bool IsBlankLimitsLine(const std::string& line) { return line.find_first_not_of(kBlank) == std::string::npos; }

int16_t ParseNumber(const std::string& piece) {
  const size_t first = std::min(piece.find_first_not_of(kBlank), piece.size());  // leading blanks skipped
  const auto value = ParseInteger(std::string_view(piece).substr(first));
  return value ? static_cast<int16_t>(static_cast<uint16_t>(*value)) : 0;
}

LimitsEntry LimitsFor(const LimitsTable& table, int16_t accessLevel) {
  LimitsEntry result{0, kNoLimit, kNoLimit};
  for (size_t i = 0; i < table.size(); ++i) {
    if (accessLevel == table[i].Level) return table[i];
    if (accessLevel < table[i].Level) return i == 0 ? LimitsEntry{} : table[i - 1];
  }
  return result;
}

}  // namespace common
