// Finding the BBS's files, checking CONFIG.SL2's size and format number, completing
// NODES.SL2, and reading and writing the configuration record.
#include "bbs/config.h"

#include "drivers/multitasker.h"
#include "common/record_fields.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/stops.h"

namespace bbs {

std::array<uint8_t, kConfigRecordSize> ConfigRecord{};
std::array<uint8_t, kNodeRecordSize> NodeBuffer{};
std::string BbsDirectory;

namespace {

constexpr uint8_t kShareReadWrite = 0x42;  // read and write, no sharing restrictions
constexpr uint8_t kOrdinaryFiles = 0x21;   // read-only and archive
constexpr int kVersionExitCode = 1;
constexpr uint16_t kRunErrorShortRead = 100;
constexpr uint16_t kRunErrorShortWrite = 101;
constexpr const char* kVersionMismatch = "Version mismatch -- Please run CONFIG program";

struct BbsFile {
  OpenFile file;
  bool open = false;
};
BbsFile g_config;
BbsFile g_nodes;

// CONFIG.SL2 is read and written outside the shared record layer: a failure is
// the run-time error stop.
void SeekConfigOrStop() {
  uint32_t at = 0;
  if (const uint16_t code = pc::dos::Seek(g_config.file.handle, 0, pc::SeekOrigin::kStart, at)) pc::RunError(code);
}

[[noreturn]] void StopOnVersion() {
  pc::crt::WriteLn(kVersionMismatch);
  CloseBbsFiles();
  pc::Halt(kVersionExitCode);
}

bool OpenExisting(BbsFile& f, const std::string& name) {
  f.file.name = name;
  if (pc::dos::Open(name, SharedOpenMode, f.file.handle) != 0) return false;
  f.open = true;
  return true;
}

bool FindConfig(pc::FoundFile& found) {
  return pc::dos::FindFirst(BbsDirectory + "CONFIG.SL2", kOrdinaryFiles, found) == 0;
}

bool OpenConfig() {
  AddBackslash(BbsDirectory);
  pc::FoundFile found;
  bool present = FindConfig(found);
  if (!present && BbsDirectory.empty()) {
    BbsDirectory = pc::dos::GetEnv("SLBBS").value_or("");
    AddBackslash(BbsDirectory);
    present = FindConfig(found);
  }
  if (!present) return false;
  if (found.size != kConfigRecordSize) StopOnVersion();
  return OpenExisting(g_config, BbsDirectory + "CONFIG.SL2");
}

// Makes NODES.SL2 hold the records 0 to NodeCount. The size is taken again before
// every zero record, so that a record another node appended meanwhile is kept.
void CompleteNodeFile() {
  const int nodeCount = common::GetInt16(ConfigRecord.data(), cfg::NodeCount);
  const int count = NodeRecordCount();
  if (count > nodeCount) return;
  NodeBuffer.fill(0);
  for (int i = count; i <= nodeCount; ++i) {
    if (NodeRecordCount() > i) continue;
    WriteNodeRecord(NodeBuffer.data(), static_cast<uint16_t>(i));
  }
}

bool OpenNodes() {
  if (!OpenExisting(g_nodes, DataPath() + "NODES.SL2") && !OpenExisting(g_nodes, BbsDirectory + "NODES.SL2"))
    return false;
  CompleteNodeFile();
  ReadNodeRecord(NodeBuffer.data(), common::GetWord(ConfigRecord.data(), cfg::NodeNumber));
  return true;
}

void CloseIfOpen(BbsFile& f) {
  if (!f.open) return;
  pc::dos::Close(f.file.handle);  // an error of the close changes nothing
  f.open = false;
}

}  // namespace

void InitBbsFiles() {
  g_config = BbsFile{};
  g_nodes = BbsFile{};
  SharedOpenMode = kShareReadWrite;
  BbsDirectory.clear();
  ConfigRecord.fill(0);
}

void AddBackslash(std::string& directory) {
  if (!directory.empty() && directory.back() != ':' && directory.back() != '\\') directory += '\\';
}

bool OpenBbsFiles(uint8_t selection) {
  bool ok = true;
  if (selection & bbsfiles::kConfig) ok = OpenConfig();
  if (ok) {
    ReadConfigRecord();
    drivers::TimerMethod = ConfigRecord[cfg::TimerMethod];
    if (common::GetInt16(ConfigRecord.data(), cfg::ConfigVersion) < kMinConfigVersion) StopOnVersion();
  }
  if (ok && (selection & bbsfiles::kNodes)) ok = OpenNodes();
  if (!ok) CloseBbsFiles();
  return ok;
}

void CloseBbsFiles() {
  CloseIfOpen(g_config);
  CloseIfOpen(g_nodes);
}

void ReadConfigRecord() {
  ConfigRecord.fill(0);
  SeekConfigOrStop();
  uint16_t done = 0;
  if (const uint16_t code = pc::dos::Read(g_config.file.handle, ConfigRecord.data(), kConfigRecordSize, done))
    pc::RunError(code);
  if (done < kConfigRecordSize) pc::RunError(kRunErrorShortRead);
}

void WriteConfigRecord() {
  SeekConfigOrStop();
  uint16_t done = 0;
  if (const uint16_t code = pc::dos::Write(g_config.file.handle, ConfigRecord.data(), kConfigRecordSize, done))
    pc::RunError(code);
  if (done < kConfigRecordSize) pc::RunError(kRunErrorShortWrite);
}

uint16_t NodeRecordCount() {
  uint32_t size = 0;
  if (const uint16_t code = pc::dos::FileSize(g_nodes.file.handle, size)) pc::RunError(code);
  return static_cast<uint16_t>(size / kNodeRecordSize);
}

void ReadNodeRecord(uint8_t* buffer, uint16_t n) {
  ReadBlock(g_nodes.file, buffer, uint32_t{n} * kNodeRecordSize, kNodeRecordSize);
}

void WriteNodeRecord(const uint8_t* buffer, uint16_t n) {
  WriteBlock(g_nodes.file, buffer, uint32_t{n} * kNodeRecordSize, kNodeRecordSize);
}

std::string DataPath() { return common::GetText(ConfigRecord.data(), cfg::DataPath, cfg::kDataPathMax); }

}  // namespace bbs
