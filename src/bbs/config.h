// The BBS's configuration file CONFIG.SL2 (one 6858-byte record holding the
// configuration and the call in progress) and the node file NODES.SL2.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "bbs/shared_file.h"

namespace bbs {

constexpr uint16_t kConfigRecordSize = 6858;
constexpr uint16_t kNodeRecordSize = 128;
constexpr int16_t kMinConfigVersion = 200;

// Fields of the configuration record that the door reads or writes (little-endian).
namespace cfg {
constexpr size_t NodeNumber = 57;     // 16 bits
constexpr size_t NodeCount = 59;      // 16 bits, signed
constexpr size_t ConfigVersion = 61;  // 16 bits, signed
constexpr size_t DataPath = 155;      // text: length byte, then the characters
constexpr size_t UserNumber = 616;    // 32 bits
constexpr size_t AnsiFlag = 693;      // 8 bits, 1 = true
constexpr size_t CallTime = 695;      // 16 bits, signed
constexpr size_t TimerMethod = 816;   // 8 bits
constexpr size_t NormalColor = 2147;
constexpr size_t InputColor = 2148;
constexpr size_t InputBackColor = 2149;
constexpr size_t TitleColor = 2152;
constexpr size_t LabelColor = 2154;
constexpr size_t NoticeColor = 2155;
constexpr size_t PromptColor = 2157;
constexpr size_t RipFlag = 6160;    // 8 bits
constexpr size_t LinkValue = 6316;  // 32 bits
}  // namespace cfg

constexpr size_t kDataPathMax = 255;

// What OpenBbsFiles opens.
namespace bbsfiles {
constexpr uint8_t kConfig = 1;
constexpr uint8_t kNodes = 2;
}  // namespace bbsfiles

// One of the two files, with whether it is open.
struct BbsFile {
  OpenFile File;
  bool Open = false;
};

// The BBS's files as this run has them, reset whole by InitBbsFiles.
struct BbsFilesState {
  std::array<uint8_t, kConfigRecordSize> ConfigRecord{};
  std::array<uint8_t, kNodeRecordSize> NodeBuffer{};
  std::string BbsDirectory;
  uint8_t SharedOpenMode = 0;  // the open mode of every existing data file the door opens
  BbsFile Config;
  BbsFile Nodes;
};
extern BbsFilesState BbsFiles;

void InitBbsFiles();
// CONFIG.SL2, then NODES.SL2, as `selection` names them; false, with both closed,
// when one cannot be opened.
bool OpenBbsFiles(uint8_t selection);
// The two steps of it: CONFIG.SL2 found, size tested, record read and format
// number tested; NODES.SL2 opened, completed and this node's record read.
bool OpenConfigFile();
bool OpenNodeFile();
void CloseBbsFiles();
void ReadConfigRecord();
void WriteConfigRecord();
// The same write answering the run-time error it would stop with (0: written).
uint16_t WriteConfigRecordOrAnswer();
void AddBackslash(std::string& directory);
uint16_t NodeRecordCount();

// DataPath of the configuration record, as stored.
std::string DataPath();

}  // namespace bbs
