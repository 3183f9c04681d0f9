// libFuzzer target for the log-on's line layer (LogonLine, which does no I/O of
// its own): any bytes from the caller give lines of at most the length asked for,
// each read taking no byte past its end, and output in bounded pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/host/telnet_line.h"

namespace {

constexpr uint8_t kIac = 255;
constexpr size_t kNameLength = 30;  // the log-on's two lengths: a name, and a Y/N answer
constexpr size_t kAnswerLength = 3;

// The lines a caller typed, when no telnet command is in the way: CR, LF, CR LF and
// CR NUL each end one; Backspace and DEL erase; other controls are dropped and
// characters past `max` are not taken. The last line counts only when it was ended.
std::vector<std::string> TypedLines(std::string_view bytes, size_t max) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b == '\r' || b == '\n') {
      lines.push_back(line);
      line.clear();
      if (b == '\r' && i + 1 < bytes.size() && (bytes[i + 1] == '\n' || bytes[i + 1] == '\0')) ++i;
    } else if (b == '\b' || b == 127) {
      if (!line.empty()) line.pop_back();
    } else if (b >= ' ' && line.size() < max) {
      line += static_cast<char>(b);
    }
  }
  return lines;
}

// The log-on's line layer fed the bytes directly, no socket: line after line
// until the bytes run out, then a terminal's reply from what is left.
std::vector<std::string> ReadLines(std::string_view bytes, size_t max) {
  node::host::LogonLine reader;
  reader.SendOpening();
  std::vector<std::string> lines;
  for (;;) {
    reader.BeginLine(max);
    while (!reader.Done() && !reader.Broken() && !bytes.empty()) {
      const size_t taken = reader.Feed(bytes);
      if (taken == 0 && reader.OutputSize() < node::host::LogonLine::kMostOutput && !reader.Broken()) std::abort();
      if (taken > bytes.size()) std::abort();
      bytes.remove_prefix(taken);
      if (reader.TakeOutput().size() > node::host::LogonLine::kMostOutput + 8) std::abort();  // the bound and one echo
    }
    if (!reader.Done()) break;
    lines.push_back(reader.Line());
    if (reader.AfterCr() && !bytes.empty() && (bytes[0] == '\n' || bytes[0] == '\0')) bytes.remove_prefix(1);
    reader.ForgetCr();
  }
  // A terminal type the client told is printable and short, whatever it sent.
  if (const std::optional<std::string>& type = reader.TerminalType()) {
    if (type->size() > node::host::LogonLine::kMostTerminalType) std::abort();
    for (char ch : *type)
      if (ch <= ' ' || ch >= 127) std::abort();
  }
  reader.BeginReply();
  reader.Feed(bytes);
  if (reader.Reply().size() > node::host::LogonLine::kMostReply) std::abort();
  for (const std::string& line : lines) {
    if (line.size() > max) std::abort();
    for (char ch : line) {
      const auto b = static_cast<uint8_t>(ch);
      if (b < ' ' || b == 127 || b == kIac) std::abort();  // no control, no erase, no telnet command
    }
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool plainText = bytes.find(static_cast<char>(kIac)) == std::string_view::npos;
  for (size_t max : {kNameLength, kAnswerLength}) {
    const std::vector<std::string> lines = ReadLines(bytes, max);
    if (plainText && lines != TypedLines(bytes, max)) std::abort();
  }
  return 0;
}
