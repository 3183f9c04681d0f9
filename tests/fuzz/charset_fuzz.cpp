// libFuzzer target for what the caller's terminal tells of its character set and
// what it types: the terminal type, the probe's reply, typed UTF-8, split anywhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "node/charset.h"

namespace {

// Typed UTF-8 gives at most one CP437 byte per byte typed, ASCII as it is, and the
// same whichever way the bytes are split across reads.
void CheckTypedKeys(std::string_view bytes) {
  node::Utf8Keys whole;
  std::string once;
  whole.Feed(bytes, once);
  if (once.size() > bytes.size()) std::abort();
  size_t ascii = 0;
  for (char c : bytes) ascii += static_cast<uint8_t>(c) < 0x80 ? 1 : 0;
  size_t asciiOut = 0;
  for (char c : once) asciiOut += static_cast<uint8_t>(c) < 0x80 ? 1 : 0;
  if (asciiOut != ascii) std::abort();
  node::Utf8Keys split;
  std::string pieces;
  const size_t cut = bytes.empty() ? 0 : static_cast<uint8_t>(bytes[0]) % bytes.size();
  split.Feed(bytes.substr(0, cut), pieces);
  split.Feed(bytes.substr(cut), pieces);
  if (pieces != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  node::CharsetOfTerminalType(bytes);
  if (const auto report = node::FindCursorReport(bytes)) {
    if (report->row < -1 || report->col < -1 || report->row > 9998 || report->col > 9998) std::abort();
    node::CharsetOfProbe(*report);
  }
  CheckTypedKeys(bytes);
  std::string out;
  node::AppendTextAsUtf8(out, bytes);
  if (out.size() > 3 * bytes.size()) std::abort();
  return 0;
}
