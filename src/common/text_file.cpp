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
  if (f.Pos >= f.Buffer.size() && !f.AtEnd) {
    f.Buffer.resize(kChunk);
    uint16_t done = 0;
    if (const uint16_t code = pc::dos::Read(f.Handle, f.Buffer.data(), kChunk, done)) pc::RunError(code);
    f.Buffer.resize(done);
    f.Pos = 0;
    f.AtEnd = done == 0;
  }
  if (f.Pos >= f.Buffer.size()) return false;
  ch = f.Buffer[f.Pos];
  return ch != kCtrlZ;
}

}  // namespace

uint16_t OpenTextFile(TextFile& f, std::string_view name) {
  f = TextFile{};
  const uint16_t code = pc::dos::Open(name, pc::openmode::kRead, f.Handle);
  f.Open = code == 0;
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
    ++f.Pos;
  }
  if (Peek(f, ch) && ch == kCr) {
    ++f.Pos;
    if (Peek(f, ch) && ch == kLf) ++f.Pos;
  }
  return line;
}

void CloseTextFile(TextFile& f) {
  if (!f.Open) return;
  if (const uint16_t code = pc::dos::Close(f.Handle)) pc::RunError(code);
  f.Open = false;
}

}  // namespace common
