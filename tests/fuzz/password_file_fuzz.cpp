// libFuzzer target for the password file's reader: any text gives entries that are
// each a valid line (upper-cased name, Argon2id hash, no name twice) and problems
// for the rest, one per line; what the entries write reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "node/host/password_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const node::host::PasswordTable table = node::host::ParsePasswords(text);
  size_t lines = 0;
  for (size_t at = 0; at < text.size(); ++lines) {
    const size_t end = text.find('\n', at);
    at = end == std::string_view::npos ? text.size() : end + 1;
  }
  if (table.entries.size() + table.problems.size() != lines) std::abort();
  std::set<std::string> names;
  for (const node::host::PasswordEntry& e : table.entries) {
    if (e.name.empty() || e.name.size() > 30 || e.name != node::host::PasswordKey(e.name)) std::abort();
    if (!e.hash.starts_with("$argon2id$") || e.hash.find_first_of("\t\n") != std::string::npos) std::abort();
    if (!names.insert(e.name).second) std::abort();
    if (table.Find(e.name) != &e) std::abort();
  }
  const node::host::PasswordTable again = node::host::ParsePasswords(node::host::FormatPasswords(table.entries));
  if (again.entries != table.entries || !again.problems.empty()) std::abort();
  return 0;
}
