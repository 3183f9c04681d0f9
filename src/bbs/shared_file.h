// Access to the BBS's record files while other nodes keep them open: positioned
// block transfers that wait out blocking nodes and repair a stale end of file,
// record files with their 12-byte header, and the last I/O error with its report.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace bbs {

// Codes of LastIoError beyond the DOS error codes.
namespace ioerr {
constexpr uint16_t kNone = 0;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kLockViolation = 33;
constexpr uint16_t kShortRead = 100;   // fewer bytes than asked: past the end as the handle sees it
constexpr uint16_t kShortWrite = 101;  // fewer bytes written than asked: disk full
}  // namespace ioerr

// The shared record layer's state, reset whole by InitSharedFiles.
struct SharedFilesState {
  uint16_t LastIoError = ioerr::kNone;  // the last open, seek or transfer's outcome, for the whole program
};
extern SharedFilesState SharedFiles;

// A file open for byte access, with the name it was opened under.
struct OpenFile {
  uint16_t Handle = 0;
  std::string Name;
};

// The header at the start of a record file, little-endian.
namespace header {
constexpr size_t kSize = 12;
constexpr size_t kRecordSize = 2;  // 16 bits, unsigned
constexpr size_t kDataOffset = 4;  // 32 bits: byte position of record 1
}  // namespace header

struct SharedFile {
  OpenFile File;
  bool Open = false;
  uint16_t RecordSize = 0;
  uint32_t DataOffset = 0;
  std::array<uint8_t, header::kSize> Header{};
};

void InitSharedFiles();
bool OpenSharedFile(SharedFile& f);
void CloseSharedFile(SharedFile& f);
// Record n (from 1) lies at (n - 1) * RecordSize + DataOffset, in 32 bits.
uint32_t RecordPosition(const SharedFile& f, uint32_t n);
void ReadSharedRecord(SharedFile& f, uint32_t n, uint8_t* buffer);
void WriteSharedRecord(SharedFile& f, uint32_t n, const uint8_t* buffer);

// Both return only on success; a failure that outlasts the retries stops the program.
void ReadBlock(OpenFile& file, uint8_t* buffer, uint32_t position, uint16_t count);
void WriteBlock(OpenFile& file, const uint8_t* buffer, uint32_t position, uint16_t count);
// WriteBlock's retries without its stop: answers LastIoError, 0 when written.
uint16_t WriteBlockOrAnswer(OpenFile& file, const uint8_t* buffer, uint32_t position, uint16_t count);
[[noreturn]] void ReportFileError(const OpenFile& file, const char* kind, uint16_t code);
void IoErrorExitReport();

}  // namespace bbs
