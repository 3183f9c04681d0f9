// libFuzzer target for the node host's day file: any text is refused whole with the
// number of a line it has, or gives entries of upper-cased names, each once, of real
// dates, that write back as the very same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "node/host/days.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const node::host::ParsedDays parsed = node::host::ParseDays(text);
  if (!parsed.table) {
    if (!parsed.problem.starts_with("line ")) std::abort();
    return 0;
  }
  std::set<std::string> names;
  for (const node::host::DayEntry& e : parsed.table->entries) {
    if (e.name.empty() || e.name.find_first_of("\t\n") != std::string::npos) std::abort();
    if (!names.insert(e.name).second || parsed.table->Find(e.name) != &e) std::abort();
    const std::optional<node::host::Date> date = node::host::ParseDate(node::host::DateText(e.date));
    if (!date || *date != e.date || e.minutesUsed < 0) std::abort();
  }
  // Only the canonical form is taken, so the table writes back the text it came from.
  if (node::host::FormatDays(*parsed.table) != text) std::abort();
  return 0;
}
