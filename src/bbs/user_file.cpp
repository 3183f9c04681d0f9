// Opening USER.SL2 and ALIAS.SL2, reading the alias block, and the caller's record.
#include "bbs/user_file.h"

#include "bbs/config.h"
#include "pc/stops.h"

namespace bbs {

UserFilesState UserFiles;

namespace {

// A record that does not fit the buffer, or that is too short to hold the time
// field, makes the user file unusable: it is treated like one that cannot be opened.
bool RecordSizeUsable(uint16_t size) { return size >= user::kMinRecordSize && size <= kUserRecordBuffer; }

void CloseUserFilesAtExit() {
  if (UserFiles.UserFile.Open) CloseUserFiles();
}

}  // namespace

void InitUserFiles() {
  UserFiles = {};  // both files closed, every buffer cleared
  pc::InstallExitStep(CloseUserFilesAtExit);
}

bool OpenUserFiles() {
  UserFiles.UserFile.File.Name = DataPath() + "USER.SL2";
  if (!OpenSharedFile(UserFiles.UserFile)) return false;
  if (!RecordSizeUsable(UserFiles.UserFile.RecordSize)) {
    CloseSharedFile(UserFiles.UserFile);
    SharedFiles.LastIoError = ioerr::kShortRead;
    return false;
  }
  UserFiles.AliasFile.File.Name = DataPath() + "ALIAS.SL2";
  if (OpenSharedFile(UserFiles.AliasFile))
    ReadBlock(UserFiles.AliasFile.File, UserFiles.AliasBlock.data(), kAliasBlockPosition, kAliasBlockSize);
  return true;
}

void CloseUserFiles() {
  CloseSharedFile(UserFiles.UserFile);
  if (UserFiles.AliasFile.Open) CloseSharedFile(UserFiles.AliasFile);
}

void ReadUserRecord(uint8_t* buffer, uint32_t n) { ReadSharedRecord(UserFiles.UserFile, n, buffer); }

void WriteUserRecord(const uint8_t* buffer, uint32_t n) { WriteSharedRecord(UserFiles.UserFile, n, buffer); }

uint16_t WriteUserRecordOrAnswer(const uint8_t* buffer, uint32_t n) {
  SharedFile& f = UserFiles.UserFile;
  return WriteBlockOrAnswer(f.File, buffer, RecordPosition(f, n), f.RecordSize);
}

void ReportUserRecordWriteError(uint16_t code) { ReportFileError(UserFiles.UserFile.File, "WRITE", code); }

}  // namespace bbs
