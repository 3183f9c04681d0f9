// Builds the BBS's data files byte by byte, little-endian, at their named offsets.
#include "node/sample_bbs.h"

#include <fstream>
#include <stdexcept>

namespace sample {
namespace {

void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
void PutText(Bytes& b, size_t at, const std::string& text) {
  b[at] = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size(); ++i) b[at + 1 + i] = static_cast<uint8_t>(text[i]);
}

Bytes Filled(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = Filler(i, seed);
  return b;
}

}  // namespace

uint8_t Filler(size_t index, uint8_t seed) { return static_cast<uint8_t>(index * 7 + seed); }

Bytes ConfigBytes(const Config& c) {
  Bytes b = Filled(kConfigSize, 3);
  Put16(b, 57, c.nodeNumber);
  Put16(b, 59, static_cast<uint16_t>(c.nodeCount));
  Put16(b, 61, static_cast<uint16_t>(c.version));
  PutText(b, 155, c.dataPath);
  Put32(b, 616, c.userNumber);
  b[693] = c.ansiFlag;
  Put16(b, 695, static_cast<uint16_t>(c.callTime));
  b[816] = c.timerMethod;
  b[2147] = c.normalColor;
  b[2148] = c.inputColor;
  b[2149] = c.inputBackColor;
  b[2152] = c.titleColor;
  b[2154] = c.labelColor;
  b[2155] = c.noticeColor;
  b[2157] = c.promptColor;
  b[6160] = c.ripFlag;
  Put32(b, 6316, c.linkValue);
  return b;
}

Bytes UserRecordBytes(const User& u, uint16_t recordSize) {
  Bytes b = Filled(recordSize, static_cast<uint8_t>(u.name.size() + 5));
  if (recordSize > 17) PutText(b, 17, u.name.substr(0, 30));
  if (recordSize >= 208) Put16(b, 206, u.accessLevel);
  if (recordSize >= 220) Put16(b, 218, static_cast<uint16_t>(u.timeLeft));
  return b;
}

Bytes SharedFileBytes(uint16_t recordSize, uint32_t dataOffset, const std::vector<Bytes>& records) {
  if (dataOffset < 12) throw std::invalid_argument("records begin after the header");
  Bytes b = Filled(dataOffset, 9);
  Put16(b, 0, 0);
  Put16(b, 2, recordSize);
  Put32(b, 4, dataOffset);
  for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
  return b;
}

Bytes UserFileBytes(const std::vector<User>& users, uint16_t recordSize) {
  std::vector<Bytes> records;
  for (const User& u : users) records.push_back(UserRecordBytes(u, recordSize));
  return SharedFileBytes(recordSize, kUserDataOffset, records);
}

Bytes AliasFileBytes() { return SharedFileBytes(32, 12, {Filled(256, 17), Filled(32, 21)}); }

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace sample
