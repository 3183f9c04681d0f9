// libFuzzer target for the node host's levels file: any text gives either a table
// of ascending levels, at least one, whose walk always lands on a level at or above
// the caller's or on the last, and which reads back the same from its own text; or
// the first wrong line, a line that the text has (0 for "no level at all").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "node/host/levels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const node::host::ParsedLevels parsed = node::host::ParseLevels(text);
  if (!parsed.table) {
    size_t lines = 0;
    for (size_t at = 0; at < text.size(); ++lines) {
      const size_t end = text.find('\n', at);
      at = end == std::string_view::npos ? text.size() : end + 1;
    }
    if (parsed.problem.line > lines || parsed.problem.what.empty()) std::abort();
    return 0;
  }
  const node::host::LevelsTable& table = *parsed.table;
  if (table.levels.empty()) std::abort();
  for (size_t i = 0; i < table.levels.size(); ++i) {
    const node::host::Level& l = table.levels[i];
    if (i > 0 && l.level <= table.levels[i - 1].level) std::abort();
    if ((l.perDay && (*l.perDay < 0 || *l.perDay > 1440)) || (l.perCall && (*l.perCall < 0 || *l.perCall > 1440)))
      std::abort();
  }
  for (const uint16_t caller : {uint16_t{0}, table.levels.front().level, uint16_t(table.levels.back().level / 2),
                                table.levels.back().level, uint16_t{65535}}) {
    const node::host::Level& l = table.For(caller);
    if (l.level < caller && &l != &table.levels.back()) std::abort();
    for (const node::host::Level& before : table.levels) {
      if (&before == &l) break;
      if (before.level >= caller) std::abort();  // an earlier line would have applied
    }
  }
  const node::host::ParsedLevels again = node::host::ParseLevels(node::host::FormatLevels(table));
  if (!again.table || !(*again.table == table)) std::abort();
  return 0;
}
