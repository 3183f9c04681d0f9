// DOS text files read line by line: a line ends at a carriage return (a line feed
// right after it belongs to the line end), and Ctrl-Z ends the file as its physical
// end does. Read failures after the open are the run-time error stop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

constexpr size_t kMaxLineLength = 255;

struct TextFile {
  uint16_t Handle = 0;
  bool Open = false;
  std::vector<uint8_t> Buffer;
  size_t Pos = 0;
  bool AtEnd = false;  // physical end reached (buffer drained)
};

// Opens an existing file for reading; answers the DOS code (0: open).
uint16_t OpenTextFile(TextFile& f, std::string_view name);
bool TextEof(TextFile& f);
// The next line, at most `max` characters; the rest of a longer line is skipped.
std::string TextReadLine(TextFile& f, size_t max = kMaxLineLength);
void CloseTextFile(TextFile& f);

}  // namespace common
