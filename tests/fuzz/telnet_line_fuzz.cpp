// libFuzzer target for the log-on's telnet line reader: any bytes from the caller
// give lines of at most the length asked for, then the end, without waiting.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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
// Every byte is there before the first read and the caller has hung up after them,
// so no read waits; the patience only bounds a reader that would.
constexpr std::chrono::milliseconds kPatience{20};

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

std::vector<std::string> ReadLines(std::string_view bytes, size_t max) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(fds[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    sent += static_cast<size_t>(n);
  }
  close(fds[1]);  // the caller hangs up; the reader's echo goes nowhere
  std::vector<std::string> lines;
  {
    node::host::TelnetLineReader reader(fds[0]);
    reader.SendOpening();
    while (const std::optional<std::string> line = reader.ReadLine(max, kPatience)) {
      lines.push_back(*line);
      if (lines.size() > bytes.size()) std::abort();  // every line takes at least one byte
      reader.TakeLineEnd();
    }
    // A terminal type the client told is printable and short, whatever it sent.
    if (const std::optional<std::string>& type = reader.TerminalType()) {
      if (type->size() > node::host::TelnetLineReader::kMostTerminalType) std::abort();
      for (char ch : *type)
        if (ch <= ' ' || ch >= 127) std::abort();
    }
    if (reader.ReadReply(std::chrono::steady_clock::now() + kPatience).size() >
        node::host::TelnetLineReader::kMostReply)
      std::abort();
  }
  close(fds[0]);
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
