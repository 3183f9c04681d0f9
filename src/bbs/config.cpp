// Finding the BBS's files, checking CONFIG.SL2's size and format number, completing
// NODES.SL2, and reading and writing the configuration record.
#include "bbs/config.h"

#include "common/record_fields.h"
#include "drivers/multitasker.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/stops.h"

namespace bbs {

// Finds, opens and checks the BBS's two files and keeps their handles, buffers and directory in
// the one BbsFiles state. InitBbsFiles comes first, since it sets the mode used by the opens. The
// CONFIG.SL2 step must precede the NODES.SL2 step, which takes its data path, node count and node
// number from the loaded configuration record. Node records travel through ReadBlock and
// WriteBlock with their retries.
BbsFilesState BbsFiles;

namespace {

constexpr uint8_t kShareReadWrite = 0x42;  // read and write, no sharing restrictions
constexpr uint8_t kOrdinaryFiles = 0x21;   // read-only and archive
constexpr int kVersionExitCode = 1;
constexpr uint16_t kRunErrorShortRead = 100;
constexpr uint16_t kRunErrorShortWrite = 101;
constexpr const char* kVersionMismatch = "Version mismatch -- Please run CONFIG program";

// CONFIG.SL2 is read and written outside the shared record layer: a failure is
// the run-time error stop.
void SeekConfigOrStop() {
  uint32_t at = 0;
  if (const uint16_t code = pc::dos::Seek(BbsFiles.Config.File.Handle, 0, pc::SeekOrigin::kStart, at))
    pc::RunError(code);
}

[[noreturn]] void StopOnVersion() {
  pc::crt::WriteLn(kVersionMismatch);
  CloseBbsFiles();
  pc::Halt(kVersionExitCode);
}

// The name is kept beside the handle because ReportFileError prints it and RefreshFileSize opens
// the file a second time by it.
bool OpenExisting(BbsFile& f, const std::string& name) {
  f.File.Name = name;
  if (pc::dos::Open(name, BbsFiles.SharedOpenMode, f.File.Handle) != 0) return false;
  f.Open = true;
  return true;
}

bool FindConfig(pc::FoundFile& found) {
  return pc::dos::FindFirst(BbsFiles.BbsDirectory + "CONFIG.SL2", kOrdinaryFiles, found) == 0;
}

bool OpenConfig() {
  AddBackslash(BbsFiles.BbsDirectory);
  pc::FoundFile found;
  bool present = FindConfig(found);
  // SLBBS is asked only when no directory was given; a given directory without CONFIG.SL2 fails at
  // once. With SLBBS unset the directory stays empty and the bare name is searched again.
  if (!present && BbsFiles.BbsDirectory.empty()) {
    BbsFiles.BbsDirectory = pc::dos::GetEnv("SLBBS").value_or("");
    AddBackslash(BbsFiles.BbsDirectory);
    present = FindConfig(found);
  }
  if (!present) return false;
  // The size must match exactly: 6857 or 6859 bytes stop the program, while a missing file only
  // answers false.
  if (found.size != kConfigRecordSize) StopOnVersion();
  return OpenExisting(BbsFiles.Config, BbsFiles.BbsDirectory + "CONFIG.SL2");
}

// Node records count from 0, so nothing is subtracted: node 3 lies at byte 384.
void ReadNodeRecord(uint8_t* buffer, uint16_t n) {
  ReadBlock(BbsFiles.Nodes.File, buffer, uint32_t{n} * kNodeRecordSize, kNodeRecordSize);
}

void WriteNodeRecord(const uint8_t* buffer, uint16_t n) {
  WriteBlock(BbsFiles.Nodes.File, buffer, uint32_t{n} * kNodeRecordSize, kNodeRecordSize);
}

// Makes NODES.SL2 hold the records 0 to NodeCount. The size is taken again before
// every zero record, so that a record another node appended meanwhile is kept.
void CompleteNodeFile() {
  const int nodeCount = common::GetInt16(BbsFiles.ConfigRecord.data(), cfg::NodeCount);
  const int count = NodeRecordCount();
  // Record 0 counts too, so a NodeCount of 4 needs five records. A 400-byte file holds 3 whole
  // ones (400 / 128), and the loop writes records 3 and 4, the first over the 16 odd bytes.
  if (count > nodeCount) return;
  BbsFiles.NodeBuffer.fill(0);
  for (int i = count; i <= nodeCount; ++i) {
    if (NodeRecordCount() > i) continue;
    WriteNodeRecord(BbsFiles.NodeBuffer.data(), static_cast<uint16_t>(i));
  }
}

bool OpenNodes() {
  if (!OpenExisting(BbsFiles.Nodes, DataPath() + "NODES.SL2") &&
      !OpenExisting(BbsFiles.Nodes, BbsFiles.BbsDirectory + "NODES.SL2"))
    return false;
  CompleteNodeFile();
  // Read last, because CompleteNodeFile may have zeroed NodeBuffer and may only now have created
  // this node's record.
  ReadNodeRecord(BbsFiles.NodeBuffer.data(), common::GetWord(BbsFiles.ConfigRecord.data(), cfg::NodeNumber));
  return true;
}

void CloseIfOpen(BbsFile& f) {
  if (!f.Open) return;
  pc::dos::Close(f.File.Handle);  // an error of the close changes nothing
  f.Open = false;
}

}  // namespace

void InitBbsFiles() {
  BbsFiles = {};
  BbsFiles.SharedOpenMode = kShareReadWrite;
}

// An empty directory stays empty and "C:" stays as it is, since a backslash would turn the current
// directory into the root.
void AddBackslash(std::string& directory) {
  if (!directory.empty() && directory.back() != ':' && directory.back() != '\\') directory += '\\';
}

bool OpenConfigFile() {
  if (!OpenConfig()) {
    CloseBbsFiles();
    return false;
  }
  ReadConfigRecord();
  // Format 199 stops the program, 200 passes.
  if (common::GetInt16(BbsFiles.ConfigRecord.data(), cfg::ConfigVersion) < kMinConfigVersion) StopOnVersion();
  return true;
}

bool OpenNodeFile() {
  if (OpenNodes()) return true;
  CloseBbsFiles();
  return false;
}

// With kNodes alone, the configuration record must already be loaded by an earlier call. A
// selection of 0 opens nothing and answers true.
bool OpenBbsFiles(uint8_t selection) {
  if ((selection & bbsfiles::kConfig) && !OpenConfigFile()) return false;
  return !(selection & bbsfiles::kNodes) || OpenNodeFile();
}

void CloseBbsFiles() {
  CloseIfOpen(BbsFiles.Config);
  CloseIfOpen(BbsFiles.Nodes);
}

void ReadConfigRecord() {
  BbsFiles.ConfigRecord.fill(0);
  SeekConfigOrStop();
  uint16_t done = 0;
  if (const uint16_t code =
          pc::dos::Read(BbsFiles.Config.File.Handle, BbsFiles.ConfigRecord.data(), kConfigRecordSize, done))
    pc::RunError(code);
  // DOS reports no error for a read that meets the end of the file, only a smaller count, so the
  // count is tested separately.
  if (done < kConfigRecordSize) pc::RunError(kRunErrorShortRead);
}

void WriteConfigRecord() {
  if (const uint16_t code = WriteConfigRecordOrAnswer()) pc::RunError(code);
}

uint16_t WriteConfigRecordOrAnswer() {
  uint32_t at = 0;
  if (const uint16_t code = pc::dos::Seek(BbsFiles.Config.File.Handle, 0, pc::SeekOrigin::kStart, at)) return code;
  uint16_t done = 0;
  if (const uint16_t code =
          pc::dos::Write(BbsFiles.Config.File.Handle, BbsFiles.ConfigRecord.data(), kConfigRecordSize, done))
    return code;
  return done < kConfigRecordSize ? kRunErrorShortWrite : 0;
}

uint16_t NodeRecordCount() {
  uint32_t size = 0;
  if (const uint16_t code = pc::dos::FileSize(BbsFiles.Nodes.File.Handle, size)) pc::RunError(code);
  return static_cast<uint16_t>(size / kNodeRecordSize);
}

std::string DataPath() { return common::GetText(BbsFiles.ConfigRecord.data(), cfg::DataPath, kDataPathMax); }

}  // namespace bbs
