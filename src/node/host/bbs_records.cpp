// Reading callers from USER.SL2 and writing the call into CONFIG.SL2, byte by byte
// at the offsets the door reads them from.
#include "node/host/bbs_records.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "bbs/config.h"
#include "bbs/user_file.h"
#include "common/record_fields.h"
#include "node/host/host_file.h"
#include "pc/host_path.h"

namespace node::host {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char* kDriveC = "C:\\";
constexpr const char* kConfigName = "CONFIG.SL2";
constexpr const char* kUserFileName = "USER.SL2";
constexpr const char* kAliasFileName = "ALIAS.SL2";
constexpr int kMostNodes = 255;

uint16_t Get16(const Bytes& b, size_t at) { return common::GetWord(b.data(), at); }
uint32_t Get32(const Bytes& b, size_t at) { return common::GetLong(b.data(), at); }
// A text field: its length byte, then at most `maxLength` characters.
std::string GetText(const Bytes& b, size_t at, size_t maxLength) { return common::GetText(b.data(), at, maxLength); }

Bytes ReadAll(const fs::path& path) { return ReadWholeFile(path); }

void WriteAll(const fs::path& path, const Bytes& bytes) {
  // In place, without truncating first, the way the door rewrites the record.
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw HostError(FileProblem("write", path, errno));
  const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), 0);
  const int error = n < 0 ? errno : EIO;
  close(fd);
  if (n != static_cast<ssize_t>(bytes.size())) throw HostError(FileProblem("write", path, error));
}

fs::path ConfigOf(int node) { return HostPathOf(NodeDosDirectory(node) + "\\" + kConfigName); }

Bytes ReadConfig(int node) {
  const fs::path path = ConfigOf(node);
  Bytes b = ReadAll(path);
  if (b.size() != bbs::kConfigRecordSize)
    throw HostError(path.string() + " is not a configuration file (" + std::to_string(b.size()) + " bytes)");
  return b;
}

std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The records of a user file, after checking its header.
struct UserFileImage {
  Bytes bytes;
  uint16_t recordSize = 0;
  uint32_t dataOffset = 0;
  uint32_t Count() const { return static_cast<uint32_t>((bytes.size() - dataOffset) / recordSize); }
  size_t At(uint32_t number) const { return dataOffset + size_t(number - 1) * recordSize; }
};

UserFileImage LoadUserFile(const fs::path& path) {
  UserFileImage f{ReadAll(path)};
  if (f.bytes.size() < bbs::header::kSize) throw HostError(path.string() + " has no header");
  f.recordSize = Get16(f.bytes, bbs::header::kRecordSize);
  f.dataOffset = Get32(f.bytes, bbs::header::kDataOffset);
  if (f.recordSize < bbs::user::kMinRecordSize || f.dataOffset < bbs::header::kSize || f.dataOffset > f.bytes.size())
    throw HostError(path.string() + " is not a user file");
  return f;
}

UserEntry CallerAt(const UserFileImage& f, uint32_t number) {
  const size_t at = f.At(number);
  Bytes record(f.bytes.begin() + static_cast<long>(at), f.bytes.begin() + static_cast<long>(at + f.recordSize));
  UserEntry c;
  c.number = number;
  c.name = GetText(record, bbs::user::Name, bbs::user::AccessLevel - bbs::user::Name - 1);
  c.accessLevel = Get16(record, bbs::user::AccessLevel);
  c.timeLeft = static_cast<int16_t>(Get16(record, bbs::user::TimeLeft));
  return c;
}

}  // namespace

void UseBbsDirectory(const fs::path& root) {
  const fs::path absolute = fs::absolute(root).lexically_normal();
  if (!fs::is_directory(absolute)) throw HostError("no BBS directory " + root.string());
  setenv("VORLI_DRIVE_C", absolute.c_str(), 1);
}

std::string NodeDosDirectory(int node) { return std::string(kDriveC) + "NODE" + std::to_string(node); }

fs::path HostPathOf(const std::string& dosName) {
  const pc::HostPath mapped = pc::MapDosPath(dosName);
  if (mapped.error != 0) {  // named as the host would: drive C:'s directory, then the DOS name's components
    std::string below = dosName.substr(std::min(dosName.size(), std::strlen(kDriveC)));
    std::replace(below.begin(), below.end(), '\\', '/');
    const char* driveC = getenv("VORLI_DRIVE_C");
    throw HostError(FileProblem("find", fs::path(driveC ? driveC : "C:") / below, ENOENT));
  }
  return mapped.path;
}

int CountNodes() {
  int n = 0;
  while (n < kMostNodes) {
    const pc::HostPath mapped = pc::MapDosPath(NodeDosDirectory(n + 1) + "\\" + kConfigName);
    if (mapped.error != 0 || !fs::is_regular_file(mapped.path)) break;
    ++n;
  }
  return n;
}

namespace {

fs::path DataFileOf(int node, const char* name) {
  const Bytes config = ReadConfig(node);
  std::string dataPath = GetText(config, bbs::cfg::DataPath, bbs::kDataPathMax);
  if (dataPath.empty()) dataPath = NodeDosDirectory(node);  // the data files in the node's own directory
  if (dataPath.back() != '\\') dataPath += '\\';
  return HostPathOf(dataPath + name);
}

}  // namespace

fs::path UserFileOf(int node) { return DataFileOf(node, kUserFileName); }

fs::path AliasFileOf(int node) { return DataFileOf(node, kAliasFileName); }

std::optional<UserEntry> FindCaller(const fs::path& userFile, const std::string& name) {
  const std::string wanted = Trimmed(name);
  if (wanted.empty()) return std::nullopt;
  const UserFileImage f = LoadUserFile(userFile);
  for (uint32_t n = 1; n <= f.Count(); ++n) {
    UserEntry c = CallerAt(f, n);
    if (SameName(Trimmed(c.name), wanted)) return c;
  }
  return std::nullopt;
}

std::vector<UserEntry> ReadCallers(const fs::path& userFile) {
  const UserFileImage f = LoadUserFile(userFile);
  std::vector<UserEntry> callers;
  for (uint32_t n = 1; n <= f.Count(); ++n) callers.push_back(CallerAt(f, n));
  return callers;
}

UserEntry ReadCaller(const fs::path& userFile, uint32_t number) {
  const UserFileImage f = LoadUserFile(userFile);
  if (number < 1 || number > f.Count()) throw HostError(userFile.string() + " has no user " + std::to_string(number));
  return CallerAt(f, number);
}

void WriteCall(int node, const Call& call) {
  Bytes config = ReadConfig(node);
  common::SetLong(config.data(), bbs::cfg::UserNumber, call.userNumber);
  common::SetInt16(config.data(), bbs::cfg::CallTime, call.callTime);
  config[bbs::cfg::AnsiFlag] = call.ansi ? 1 : 0;
  config[bbs::cfg::RipFlag] = call.rip ? 1 : 0;
  WriteAll(ConfigOf(node), config);
}

std::string ConfigProblem(int node) {
  try {
    ReadConfig(node);
  } catch (const HostError& e) {
    return e.what();
  }
  return "";
}

uint32_t UserOnNode(int node) { return Get32(ReadConfig(node), bbs::cfg::UserNumber); }

}  // namespace node::host
