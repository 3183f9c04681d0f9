// libFuzzer target for the BBS's files as the door opens them to bind the caller:
// any CONFIG.SL2, NODES.SL2, USER.SL2 and ALIAS.SL2 end in the caller's record or a stop.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bbs/config.h"
#include "bbs/shared_file.h"
#include "bbs/user_file.h"
#include "common/record_fields.h"
#include "drivers/multitasker.h"
#include "pc/screen.h"
#include "pc/stops.h"
#include "support/machine.h"

// The input is a set of files. Each "~~" and a letter starts one, whose bytes run
// to the next "~~" or the end; drive C: is the BBS directory and the current one.
//   C  CONFIG.SL2, zero-filled up to its 6858 bytes (a longer one as it is)
//   c  CONFIG.SL2 exactly as given
//   N  C:\DATA\NODES.SL2       n  NODES.SL2 in the BBS directory
//   U  C:\DATA\USER.SL2        A  C:\DATA\ALIAS.SL2
// The seeds name C:\DATA\ as the data path; a file given twice is the last one.
namespace {

constexpr std::string_view kMark = "~~";
// More nodes only make the completion of NODES.SL2 longer (32767 of them take a
// second), so the node count is held here to keep every run in milliseconds.
constexpr int16_t kMostNodes = 64;

void WriteConfig(std::string bytes) {
  if (bytes.size() >= bbs::cfg::NodeCount + 2) {
    auto* record = reinterpret_cast<uint8_t*>(bytes.data());
    if (common::GetInt16(record, bbs::cfg::NodeCount) > kMostNodes)
      common::SetInt16(record, bbs::cfg::NodeCount, kMostNodes);
  }
  vorli_fuzz::WriteFile("CONFIG.SL2", bytes);
}

void WriteTheFile(char tag, std::string bytes) {
  switch (tag) {
    case 'C':
      bytes.resize(std::max<size_t>(bytes.size(), bbs::kConfigRecordSize), '\0');
      WriteConfig(bytes);
      break;
    case 'c': WriteConfig(bytes); break;
    case 'N': vorli_fuzz::WriteFile("DATA/NODES.SL2", bytes); break;
    case 'n': vorli_fuzz::WriteFile("NODES.SL2", bytes); break;
    case 'U': vorli_fuzz::WriteFile("DATA/USER.SL2", bytes); break;
    case 'A': vorli_fuzz::WriteFile("DATA/ALIAS.SL2", bytes); break;
    default: break;  // no file
  }
}

void WriteFiles(std::string_view input) {
  size_t at = input.find(kMark);
  while (at != std::string_view::npos && at + kMark.size() < input.size()) {
    const char tag = input[at + kMark.size()];
    const size_t begin = at + kMark.size() + 1;
    at = input.find(kMark, begin);
    WriteTheFile(tag, std::string(input.substr(begin, at == std::string_view::npos ? at : at - begin)));
  }
}

// What BindCaller does with the files, and the time written back as a transaction
// writes it, each step checked against what it promises.
void BindCaller() {
  if (!bbs::OpenBbsFiles(bbs::bbsfiles::kConfig | bbs::bbsfiles::kNodes)) return;
  const uint8_t* config = bbs::BbsFiles.ConfigRecord.data();
  if (common::GetInt16(config, bbs::cfg::ConfigVersion) < bbs::kMinConfigVersion) std::abort();
  const uint16_t nodeRecords = bbs::NodeRecordCount();
  if (nodeRecords <= common::GetInt16(config, bbs::cfg::NodeCount)) std::abort();  // the node file completed
  if (nodeRecords <= common::GetWord(config, bbs::cfg::NodeNumber)) std::abort();  // this node's record was there

  if (!bbs::OpenUserFiles()) {
    bbs::CloseBbsFiles();
    return;
  }
  const uint16_t recordSize = bbs::UserFiles.UserFile.RecordSize;
  if (recordSize < bbs::user::kMinRecordSize || recordSize > bbs::kUserRecordBuffer) std::abort();
  const uint32_t userNumber = common::GetLong(config, bbs::cfg::UserNumber);
  bbs::ReadUserRecord(bbs::UserFiles.UserRecord.data(), userNumber);

  common::SetInt16(bbs::UserFiles.UserRecord.data(), bbs::user::TimeLeft, 42);
  bbs::WriteUserRecord(bbs::UserFiles.UserRecord.data(), userNumber);
  std::array<uint8_t, bbs::kUserRecordBuffer> again{};
  bbs::ReadUserRecord(again.data(), userNumber);
  if (!std::equal(again.begin(), again.begin() + recordSize, bbs::UserFiles.UserRecord.begin())) std::abort();
  bbs::ReadConfigRecord();
  bbs::WriteConfigRecord();
  bbs::CloseBbsFiles();
  bbs::CloseUserFiles();
}

// Every stop says why on the console's first line.
void CheckStop(int code) {
  const std::string said = pc::TheScreen().RowText(0);
  const auto startsWith = [&](std::string_view s) { return said.compare(0, s.size(), s) == 0; };
  if (code == 1 && said == "Version mismatch -- Please run CONFIG program") return;
  if (code == 2 && (startsWith("READ Error ") || startsWith("WRITE Error "))) return;
  if (said == "Runtime error " + std::to_string(code)) return;
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vorli_fuzz::Machine machine;
  WriteFiles(std::string_view(reinterpret_cast<const char*>(data), size));
  drivers::InitMultitasker();
  bbs::InitBbsFiles();
  bbs::InitSharedFiles();
  bbs::InitUserFiles();
  try {
    BindCaller();
  } catch (const pc::Halted& stop) {
    CheckStop(stop.code);
  }
  return 0;
}
