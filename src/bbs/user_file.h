// The BBS's user file USER.SL2 (the caller's record) and name index ALIAS.SL2,
// both shared record files in the BBS's data directory.
#pragma once

#include <array>
#include <cstdint>

#include "bbs/shared_file.h"

namespace bbs {

constexpr uint16_t kUserRecordBuffer = 256;
constexpr uint16_t kAliasBlockSize = 256;
constexpr uint32_t kAliasBlockPosition = 12;

// Fields of the user record that the door uses.
namespace user {
constexpr size_t Name = 17;          // text: length byte, then the characters
constexpr size_t AccessLevel = 206;  // 16 bits
constexpr size_t TimeLeft = 218;     // 16 bits, signed
// The smallest record that still holds the time field.
constexpr uint16_t kMinRecordSize = TimeLeft + 2;
}  // namespace user

// The user files as this run has them, reset whole by InitUserFiles.
struct UserFilesState {
  SharedFile UserFile;
  SharedFile AliasFile;
  std::array<uint8_t, kUserRecordBuffer> UserRecord{};
  std::array<uint8_t, kAliasBlockSize> AliasBlock{};
};
extern UserFilesState UserFiles;

void InitUserFiles();
bool OpenUserFiles();
void CloseUserFiles();
void ReadUserRecord(uint8_t* buffer, uint32_t n);
void WriteUserRecord(const uint8_t* buffer, uint32_t n);
// The same write answering its outcome instead of stopping, and the stop it would have made.
uint16_t WriteUserRecordOrAnswer(const uint8_t* buffer, uint32_t n);
[[noreturn]] void ReportUserRecordWriteError(uint16_t code);

}  // namespace bbs
