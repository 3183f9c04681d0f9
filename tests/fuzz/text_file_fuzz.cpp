// libFuzzer target for the DOS text-file reader under the screen files and the
// limits file: any file gives the lines a straightforward reading gives, and ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_file.h"
#include "pc/stops.h"
#include "support/machine.h"
#include "support/reference.h"

namespace {

constexpr const char* kFileName = "KIV.ANS";
constexpr size_t kShortLine = 8;  // a maximum that cuts most lines

std::vector<std::string> ReadLines(size_t max, size_t fileSize) {
  common::TextFile file;
  if (common::OpenTextFile(file, kFileName) != 0) std::abort();
  std::vector<std::string> lines;
  while (!common::TextEof(file)) {
    lines.push_back(common::TextReadLine(file, max));
    if (lines.size() > fileSize) std::abort();  // every line takes at least one byte
  }
  common::CloseTextFile(file);
  for (const std::string& line : lines)
    if (line.size() > max || line.find_first_of("\r\x1A") != std::string::npos) std::abort();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const vorli_fuzz::Machine machine;
  vorli_fuzz::WriteFile(kFileName, bytes);
  try {
    if (ReadLines(common::kMaxLineLength, size) != vorli_fuzz::DosTextLines(bytes, common::kMaxLineLength))
      std::abort();
    if (ReadLines(kShortLine, size) != vorli_fuzz::DosTextLines(bytes, kShortLine)) std::abort();
  } catch (const pc::Halted&) {
    std::abort();  // a file that is there reads without a stop
  }
  return 0;
}
