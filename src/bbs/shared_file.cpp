// Shared record file access: waits and retries on blocked files, the one repair of
// a stale end of file, and the READ/WRITE error stop with its exit-time report.
#include "bbs/shared_file.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bbs/config.h"
#include "common/record_fields.h"
#include "drivers/multitasker.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/stops.h"

namespace bbs {

// Transfers blocks and numbered records of files that other nodes may be using at the same time.
// Record calls turn the number into a byte position from the header values that OpenSharedFile
// loaded, then go through ReadBlock or WriteBlock, which repeat the seek and transfer while the
// file is blocked. The outcome stays in SharedFiles.LastIoError, where the exit step installed by
// InitSharedFiles finds it. Opens use BbsFiles.SharedOpenMode, so InitBbsFiles has to run before
// them.
SharedFilesState SharedFiles;

namespace {

constexpr int kMaxWaits = 120;  // so a blocked file is tried 121 times
constexpr int16_t kRetryTicks = 9;
constexpr int16_t kReportPauseTicks = 4;
constexpr uint16_t kLargestBlock = 65535;
constexpr int kFileErrorExitCode = 2;

// Only these two codes are worth waiting for; any other failure ends the retries at once.
bool Blocked(uint16_t code) { return code == ioerr::kAccessDenied || code == ioerr::kLockViolation; }

uint16_t SeekTo(const OpenFile& file, uint32_t position) {
  uint32_t at = 0;
  return pc::dos::Seek(file.Handle, static_cast<int32_t>(position), pc::SeekOrigin::kStart, at);
}

// Each try seeks again, since an earlier transfer may have moved the file pointer. A DOS read past
// the end gives no error, only a smaller count, which becomes kShortRead here so that ReadBlock
// can react to it.
uint16_t TryRead(const OpenFile& file, uint8_t* buffer, uint32_t position, uint16_t count) {
  uint16_t code = SeekTo(file, position);
  if (code != 0) return code;
  uint16_t done = 0;
  code = pc::dos::Read(file.Handle, buffer, count, done);
  return code != 0 ? code : done < count ? ioerr::kShortRead : 0;
}

uint16_t TryWrite(const OpenFile& file, const uint8_t* buffer, uint32_t position, uint16_t count) {
  uint16_t code = SeekTo(file, position);
  if (code != 0) return code;
  uint16_t done = 0;
  code = pc::dos::Write(file.Handle, buffer, count, done);
  return code != 0 ? code : done < count ? ioerr::kShortWrite : 0;
}

// Sizes and the close of the second handle are not guarded: a failure is the
// run-time error stop.
uint32_t SizeOrStop(uint16_t handle) {
  uint32_t size = 0;
  if (const uint16_t code = pc::dos::FileSize(handle, size)) pc::RunError(code);
  return size;
}

// The wait also follows the last failed try: 121 tries make 121 waits of 9 ticks, 1089 ticks or
// about a minute, before the caller gives up.
void WaitAfterBlock(int& waits) {
  if (!Blocked(SharedFiles.LastIoError)) return;
  drivers::TickDelay(kRetryTicks);
  ++waits;
}

// Another node appended after this handle last saw the end of the file: copy the
// new bytes, unchanged, from a second handle back through ours, so ours reads them.
void RefreshFileSize(OpenFile& file) {
  const uint32_t oldSize = SizeOrStop(file.Handle);
  // Only a new open shows the file's present size; the old handle still has the end it last saw.
  OpenFile second{0, file.Name};
  SharedFiles.LastIoError = pc::dos::Open(second.Name, BbsFiles.SharedOpenMode, second.Handle);
  // The failed open is not final: ReadBlock repeats its read anyway, and that outcome replaces
  // this code.
  if (SharedFiles.LastIoError != 0) return;
  const uint32_t newSize = SizeOrStop(second.Handle);
  if (newSize > oldSize) {
    // Any growth, in blocks that a 16-bit count can carry.
    std::vector<uint8_t> grown(std::min<uint32_t>(newSize - oldSize, kLargestBlock));
    // A growth of 70000 bytes, for example, goes in two blocks of 65535 and 4465.
    for (uint32_t at = oldSize; at < newSize;) {
      const auto n = static_cast<uint16_t>(std::min<uint32_t>(newSize - at, kLargestBlock));
      ReadBlock(second, grown.data(), at, n);
      WriteBlock(file, grown.data(), at, n);
      at += n;
    }
  }
  if (const uint16_t code = pc::dos::Close(second.Handle)) pc::RunError(code);
}

}  // namespace

void InitSharedFiles() {
  SharedFiles = {};
  pc::InstallExitStep(IoErrorExitReport);
}

// False means only that the open failed. A file too short for its 12-byte header stops the program
// inside ReadBlock instead.
bool OpenSharedFile(SharedFile& f) {
  f.Open = false;
  SharedFiles.LastIoError = pc::dos::Open(f.File.Name, BbsFiles.SharedOpenMode, f.File.Handle);
  if (SharedFiles.LastIoError != 0) return false;
  // Set before the header is read, so that an exit step still finds the file marked open if that
  // read stops the program.
  f.Open = true;
  ReadBlock(f.File, f.Header.data(), 0, header::kSize);
  f.RecordSize = common::GetWord(f.Header.data(), header::kRecordSize);
  f.DataOffset = common::GetLong(f.Header.data(), header::kDataOffset);
  return true;
}

void CloseSharedFile(SharedFile& f) {
  if (!f.Open) return;
  pc::dos::Close(f.File.Handle);  // an error of the close changes nothing
  f.Open = false;
}

// With records of 256 bytes and a data offset of 12, record 3 lies at 2 * 256 + 12 = 524. Record 0
// does not exist: n - 1 would wrap around.
uint32_t RecordPosition(const SharedFile& f, uint32_t n) { return (n - 1) * uint32_t{f.RecordSize} + f.DataOffset; }

// The buffer must hold RecordSize bytes, a number that comes from the file; OpenUserFiles
// therefore tests it against its own buffer first.
void ReadSharedRecord(SharedFile& f, uint32_t n, uint8_t* buffer) {
  ReadBlock(f.File, buffer, RecordPosition(f, n), f.RecordSize);
}

void WriteSharedRecord(SharedFile& f, uint32_t n, const uint8_t* buffer) {
  WriteBlock(f.File, buffer, RecordPosition(f, n), f.RecordSize);
}

void ReadBlock(OpenFile& file, uint8_t* buffer, uint32_t position, uint16_t count) {
  SharedFiles.LastIoError = ioerr::kNone;
  int waits = 0;
  bool firstTry = true;
  bool refreshed;
  do {
    refreshed = false;
    SharedFiles.LastIoError = TryRead(file, buffer, position, count);
    // Refreshed on the first try only, so a file that really ends too early comes to the error
    // stop instead of looping.
    if (SharedFiles.LastIoError == ioerr::kShortRead && firstTry) {
      RefreshFileSize(file);
      refreshed = true;
    }
    WaitAfterBlock(waits);
    firstTry = false;
  } while (refreshed || (Blocked(SharedFiles.LastIoError) && waits <= kMaxWaits));
  if (SharedFiles.LastIoError != 0) ReportFileError(file, "READ", SharedFiles.LastIoError);
}

// A short write is not retried, and there is no refresh as in ReadBlock, since writing past the
// end extends the file.
uint16_t WriteBlockOrAnswer(OpenFile& file, const uint8_t* buffer, uint32_t position, uint16_t count) {
  SharedFiles.LastIoError = ioerr::kNone;
  int waits = 0;
  do {
    SharedFiles.LastIoError = TryWrite(file, buffer, position, count);
    WaitAfterBlock(waits);
  } while (Blocked(SharedFiles.LastIoError) && waits <= kMaxWaits);
  return SharedFiles.LastIoError;
}

void WriteBlock(OpenFile& file, const uint8_t* buffer, uint32_t position, uint16_t count) {
  if (const uint16_t code = WriteBlockOrAnswer(file, buffer, position, count)) ReportFileError(file, "WRITE", code);
}

void ReportFileError(const OpenFile& file, const char* kind, uint16_t code) {
  pc::crt::WriteLn(std::string(kind) + " Error " + std::to_string(code) + " on file " + file.Name);
  pc::Halt(kFileErrorExitCode);
}

void IoErrorExitReport() {
  // Any code still standing at exit is reported, even one the program coped with, such as a failed
  // open of ALIAS.SL2; a later successful transfer clears it.
  if (SharedFiles.LastIoError == 0) return;
  pc::crt::WriteLn("I/O Error Code = " + std::to_string(SharedFiles.LastIoError));
  if (SharedFiles.LastIoError == ioerr::kTooManyOpenFiles) {
    pc::crt::WriteLn("This error may be due to lack of file handles. Increase the FILES= statement");
    pc::crt::WriteLn("in your CONFIG.SYS file, reboot your system and try again.");
    pc::crt::WriteLn();
  }
  if (SharedFiles.LastIoError == ioerr::kShortRead) {
    pc::crt::WriteLn("This error usually indicates that a data file is corrupt. If the error occured");
    pc::crt::WriteLn("on a message subboard or file area, use the CONFIG program to repair the area.");
    pc::crt::WriteLn("If it occured on the User or Alias file, run User/Balance. If you cannot");
    pc::crt::WriteLn("resolve the problem, try restoring the affected files from your last backup.");
    pc::crt::WriteLn();
  }
  drivers::TickDelay(kReportPauseTicks);
}

}  // namespace bbs
