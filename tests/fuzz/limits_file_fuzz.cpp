// libFuzzer target for the limits file VORLI.CFG: any file gives one entry per
// line that is not blank, each read as a straightforward reading of the line gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_file.h"
#include "door/limits.h"
#include "pc/stops.h"
#include "support/machine.h"
#include "support/reference.h"

namespace {

constexpr const char* kLimitsFile = "VORLI.CFG";

int16_t Number(std::string_view piece) {
  const size_t first = piece.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  piece = piece.substr(first, piece.find_last_not_of(' ') - first + 1);
  const std::optional<int32_t> value = vorli_fuzz::WholeNumber(piece);
  return value ? static_cast<int16_t>(static_cast<uint16_t>(*value)) : 0;
}

// "level=balance;withdrawal", with the first "=" and the first ";" of the line; a
// piece whose delimiters are missing or out of order is empty.
door::LimitsEntry EntryOf(std::string_view line) {
  constexpr size_t kNone = std::string_view::npos;
  const size_t equals = line.find('=');
  const size_t semicolon = line.find(';');
  door::LimitsEntry e;
  if (equals != kNone) e.Level = Number(line.substr(0, equals));
  if (equals != kNone && semicolon != kNone && semicolon > equals)
    e.MaxBalance = Number(line.substr(equals + 1, semicolon - equals - 1));
  if (semicolon != kNone) e.MaxWithdrawalPerDay = Number(line.substr(semicolon + 1));
  return e;
}

bool Same(const door::LimitsEntry& a, const door::LimitsEntry& b) {
  return a.Level == b.Level && a.MaxBalance == b.MaxBalance && a.MaxWithdrawalPerDay == b.MaxWithdrawalPerDay;
}

// The caller's limits come from the table, or are none (below the first level) or
// the whole day (above every level before a greater one).
void CheckLookUp(const door::LimitsTable& table, int16_t level) {
  const door::LimitsEntry got = door::LimitsFor(table, level);
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].Level == level) {
      if (!Same(got, table[i])) std::abort();
      return;
    }
    if (table[i].Level > level) {
      if (!Same(got, i == 0 ? door::LimitsEntry{} : table[i - 1])) std::abort();
      return;
    }
  }
  if (!Same(got, door::LimitsEntry{0, door::kNoLimit, door::kNoLimit})) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const vorli_fuzz::Machine machine;
  vorli_fuzz::WriteFile(kLimitsFile, bytes);
  door::LimitsTable table;
  try {
    table = door::ReadLimitsTable(kLimitsFile);
  } catch (const pc::Halted&) {
    std::abort();  // only a missing file stops
  }

  std::vector<door::LimitsEntry> expected;
  for (const std::string& line : vorli_fuzz::DosTextLines(bytes, common::kMaxLineLength))
    if (line.find_first_not_of(' ') != std::string::npos) expected.push_back(EntryOf(line));
  if (table.size() != expected.size()) std::abort();
  for (size_t i = 0; i < table.size(); ++i)
    if (!Same(table[i], expected[i])) std::abort();

  for (const door::LimitsEntry& e : table) {
    for (int delta : {-1, 0, 1}) CheckLookUp(table, static_cast<int16_t>(e.Level + delta));
  }
  CheckLookUp(table, 0);
  CheckLookUp(table, 255);
  return 0;
}
