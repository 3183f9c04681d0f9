// Opening USER.SL2 and ALIAS.SL2, reading the alias block, and the caller's record.
#include "bbs/user_file.h"

#include "bbs/config.h"
#include "pc/stops.h"

namespace bbs {

SharedFile UserFile;
SharedFile AliasFile;
std::array<uint8_t, kUserRecordBuffer> UserRecord{};
std::array<uint8_t, kAliasBlockSize> AliasBlock{};

namespace {

// A record that does not fit the buffer, or that is too short to hold the time
// field, makes the user file unusable: it is treated like one that cannot be opened.
bool RecordSizeUsable(uint16_t size) { return size >= user::kMinRecordSize && size <= kUserRecordBuffer; }

}  // namespace

void InitUserFiles() {
  UserRecord.fill(0);
  InitSharedFile(UserFile);
  InitSharedFile(AliasFile);
  pc::InstallExitStep(CloseUserFilesAtExit);
}

bool OpenUserFiles() {
  UserFile.file.name = DataPath() + "USER.SL2";
  if (!OpenSharedFile(UserFile)) return false;
  if (!RecordSizeUsable(UserFile.RecordSize)) {
    CloseSharedFile(UserFile);
    LastIoError = ioerr::kShortRead;
    return false;
  }
  AliasFile.file.name = DataPath() + "ALIAS.SL2";
  if (OpenSharedFile(AliasFile)) ReadBlock(AliasFile.file, AliasBlock.data(), kAliasBlockPosition, kAliasBlockSize);
  return true;
}

void CloseUserFiles() {
  CloseSharedFile(UserFile);
  if (AliasFile.open) CloseSharedFile(AliasFile);
}

void ReadUserRecord(uint8_t* buffer, uint32_t n) { ReadSharedRecord(UserFile, n, buffer); }

void WriteUserRecord(const uint8_t* buffer, uint32_t n) { WriteSharedRecord(UserFile, n, buffer); }

void CloseUserFilesAtExit() {
  if (UserFile.open) CloseUserFiles();
}

}  // namespace bbs
