// Buffered reading of DOS text files.
#include "common/text_file.h"

#include "pc/dos.h"
#include "pc/stops.h"

namespace common {
namespace {

constexpr uint16_t kChunk = 4096;
constexpr uint8_t kCtrlZ = 26;
constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;

// The next byte without taking it; false at the end of the file.
bool Peek(TextFile& f, uint8_t& ch) {
  if (f.pos >= f.buffer.size() && !f.atEnd) {
    f.buffer.resize(kChunk);
    uint16_t done = 0;
    if (const uint16_t code = pc::dos::Read(f.handle, f.buffer.data(), kChunk, done)) pc::RunError(code);
    f.buffer.resize(done);
    f.pos = 0;
    f.atEnd = done == 0;
  }
  if (f.pos >= f.buffer.size()) return false;
  ch = f.buffer[f.pos];
  return ch != kCtrlZ;
}

}  // namespace

uint16_t OpenTextFile(TextFile& f, std::string_view name) {
  f = TextFile{};
  const uint16_t code = pc::dos::Open(name, pc::openmode::kRead, f.handle);
  f.open = code == 0;
  return code;
}

bool TextEof(TextFile& f) {
  uint8_t ch;
  return !Peek(f, ch);
}

std::string TextReadLine(TextFile& f, size_t max) {
  std::string line;
  uint8_t ch;
  while (Peek(f, ch) && ch != kCr) {
    if (line.size() < max) line += static_cast<char>(ch);
    ++f.pos;
  }
  if (Peek(f, ch) && ch == kCr) {
    ++f.pos;
    if (Peek(f, ch) && ch == kLf) ++f.pos;
  }
  return line;
}

void CloseTextFile(TextFile& f) {
  if (!f.open) return;
  if (const uint16_t code = pc::dos::Close(f.handle)) pc::RunError(code);
  f.open = false;
}

}  // namespace common
