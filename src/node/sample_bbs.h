// Byte images of the BBS's data files, for the sample BBS of the node host and
// for the tests' fixtures: CONFIG.SL2, record files with their header, user records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sample {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kConfigSize = 6858;
constexpr uint16_t kUserRecordSize = 240;
constexpr uint32_t kUserDataOffset = 12;

// The fields of CONFIG.SL2 that the door reads; every other byte is `filler`.
struct Config {
  uint16_t nodeNumber = 1;
  int16_t nodeCount = 4;
  int16_t version = 200;
  std::string dataPath;  // empty, or ending in a backslash
  uint32_t userNumber = 1;
  uint8_t ansiFlag = 1;
  int16_t callTime = 30;
  uint8_t timerMethod = 1;
  uint8_t normalColor = 7, inputColor = 15, inputBackColor = 1, titleColor = 14;
  uint8_t labelColor = 11, noticeColor = 12, promptColor = 10;
  uint8_t ripFlag = 0;
  uint32_t linkValue = 2400;
};

struct User {
  std::string name;
  uint16_t accessLevel = 10;
  int16_t timeLeft = 60;
};

// A pattern that differs from byte to byte, so that a test can see every byte
// that a write did not mean to change.
uint8_t Filler(size_t index, uint8_t seed);

Bytes ConfigBytes(const Config& config);
Bytes UserRecordBytes(const User& user, uint16_t recordSize = kUserRecordSize);
// A record file: the 12-byte header, padding up to dataOffset, then the records.
Bytes SharedFileBytes(uint16_t recordSize, uint32_t dataOffset, const std::vector<Bytes>& records);
Bytes UserFileBytes(const std::vector<User>& users, uint16_t recordSize = kUserRecordSize);
// An alias file with room for its 256-byte block after the header.
Bytes AliasFileBytes();

void WriteBytes(const std::string& path, const Bytes& bytes);

}  // namespace sample
