// libFuzzer target for the node host's reading of USER.SL2 at the log-on: any file
// is refused or gives exactly the callers its header and records hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "bbs/user_file.h"
#include "node/host/bbs_records.h"
#include "support/machine.h"

namespace {

constexpr const char* kFileName = "USER.SL2";
constexpr size_t kHeaderSize = 12;
constexpr size_t kNameMax = bbs::user::AccessLevel - bbs::user::Name - 1;  // the name field's room

uint32_t Little(std::string_view b, size_t at, size_t count) {
  uint32_t v = 0;
  for (size_t i = count; i-- > 0;) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

std::string Upper(std::string s) {
  const size_t first = s.find_first_not_of(' ');
  s = first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(' ') - first + 1);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The callers the file holds by its header: none when the header is unusable.
std::optional<uint32_t> CallerCount(std::string_view b) {
  if (b.size() < kHeaderSize) return std::nullopt;
  const uint32_t recordSize = Little(b, 2, 2);
  const uint32_t dataOffset = Little(b, 4, 4);
  if (recordSize < bbs::user::kMinRecordSize || dataOffset < kHeaderSize || dataOffset > b.size()) return std::nullopt;
  return static_cast<uint32_t>((b.size() - dataOffset) / recordSize);
}

void CheckCaller(std::string_view b, const node::host::UserEntry& c) {
  const size_t at = Little(b, 4, 4) + size_t{c.number - 1} * Little(b, 2, 2);
  const size_t nameLength = std::min<size_t>(static_cast<uint8_t>(b[at + bbs::user::Name]), kNameMax);
  if (c.name != b.substr(at + bbs::user::Name + 1, nameLength)) std::abort();
  if (c.accessLevel != Little(b, at + bbs::user::AccessLevel, 2)) std::abort();
  if (static_cast<uint16_t>(c.timeLeft) != Little(b, at + bbs::user::TimeLeft, 2)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vorli_fuzz::WriteFile(kFileName, bytes);
  const std::filesystem::path file = vorli_fuzz::TempDir() / kFileName;
  const std::optional<uint32_t> count = CallerCount(bytes);
  try {
    node::host::ReadCaller(file, 0);
    std::abort();  // there is no user 0
  } catch (const node::host::HostError&) {}
  if (!count) {
    try {
      node::host::FindCaller(file, "SYSOP");
      std::abort();  // a file without a usable header is refused
    } catch (const node::host::HostError&) {}
    return 0;
  }
  for (uint32_t n = 1; n <= *count; ++n) {
    const node::host::UserEntry c = node::host::ReadCaller(file, n);
    if (c.number != n) std::abort();
    CheckCaller(bytes, c);
    // The log-on finds the first caller of that name, in any case, blanks around it ignored.
    const std::optional<node::host::UserEntry> found = node::host::FindCaller(file, " " + c.name + " ");
    if (Upper(c.name).empty()) {
      if (found) std::abort();
      continue;
    }
    if (!found || found->number > n || Upper(found->name) != Upper(c.name)) std::abort();
    CheckCaller(bytes, *found);
  }
  try {
    node::host::ReadCaller(file, *count + 1);
    std::abort();
  } catch (const node::host::HostError&) {}
  return 0;
}
