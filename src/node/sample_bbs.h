// Byte images of the BBS's data files, for the sample BBS of the node host and
// for the tests' fixtures: CONFIG.SL2, record files with their header, user records,
// and the whole sample BBS directory (nodes, data files, door directory).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sample {

using Bytes = std::vector<uint8_t>;

// The writer keeps its own sizes and offsets for the BBS's files, written down
// from the file formats and not taken from the door's readers in bbs/: the tests
// check the readers against an independent writer. The account record is the one
// exception: its layout has one home, common/account_record.h, which the door, the
// account tools and this writer share; its independent check is
// tests/common/account_record_test.cpp, whose records are written out byte by byte.

constexpr uint16_t kConfigSize = 6858;
constexpr uint16_t kUserRecordSize = 240;
constexpr uint32_t kUserDataOffset = 12;
constexpr uint16_t kNodeRecordSize = 128;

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
// One 34-byte record of the account file VORLI.DAT.
Bytes AccountRecordBytes(const std::string& name, int16_t balance, std::array<uint8_t, 3> lastWithdrawal = {},
                         int16_t withdrawnToday = 0, bool deleted = false);
Bytes UserFileBytes(const std::vector<User>& users, uint16_t recordSize = kUserRecordSize);
// An alias file with room for its 256-byte block after the header.
Bytes AliasFileBytes();

void WriteBytes(const std::string& path, const Bytes& bytes);

// The sample BBS: DIR/NODE1..NODEn/CONFIG.SL2, DIR/DATA/{NODES,USER,ALIAS}.SL2,
// DIR/DATA/vorli-node.levels and
// DIR/DOOR/{VORLI.CFG,KIV.ANS,KIV.RIP}, with DIR standing for drive C:.
constexpr const char* kSampleDataDos = "C:\\DATA\\";
constexpr int kSampleCallTime = 60;

// The sample callers, in record order (user 1 first); the last is the system operator.
std::vector<User> SampleUsers();
// The configuration record of node `node` of `nodes`, with user 1 on the line.
Config SampleConfig(uint16_t node, int16_t nodes);
// VORLI.CFG: level=maximum balance;maximum withdrawal per day, CR LF lines.
std::string SampleLimits();
// DATA/vorli-node.levels, the node host's minutes per level: a line for each
// sample caller's level, the system operator's (255) unlimited; sign-up off.
std::string SampleLevels();
// KIV.ANS: the text teller's picture; rows 7-15, columns 18-51 are left blank
// for the menu window. KIV.RIP: the RIPscrip teller's picture.
std::string SampleAnsiScreen();
std::string SampleRipScreen();

// Writes the sample BBS with `nodes` nodes into `dir`, which must not exist yet
// (its parent must); false, with nothing written, when it does. The files are
// made in a sibling directory first, so that `dir` appears complete or not at all.
bool WriteSampleBbs(const std::string& dir, int nodes);

}  // namespace sample
