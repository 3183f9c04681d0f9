// USER.SL2 and ALIAS.SL2 changed in place by pread/pwrite under region locks; every
// write is synced before the locks go.
#include "node/host/user_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "bbs/shared_file.h"
#include "bbs/user_file.h"
#include "common/record_fields.h"
#include "common/text.h"
#include "node/host/region_lock.h"

namespace node::host {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr size_t kNameRoom = bbs::user::AccessLevel - bbs::user::Name - 1;  // the record's name field
constexpr uint32_t kAliasBlockEnd = bbs::kAliasBlockPosition + bbs::kAliasBlockSize;

std::string Why(const char* what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

std::string Key(std::string name) {
  const size_t first = name.find_first_not_of(' ');
  name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
  common::UpCaseText(name);
  return name;
}

// A record file open for reading and writing, with its header.
class RecordFile {
 public:
  RecordFile(const fs::path& path, uint16_t leastRecord, uint16_t mostRecord) : path_(path) {
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) throw HostError(Why("cannot open", path));
    uint8_t header[bbs::header::kSize];
    Read(header, sizeof header, 0);
    recordSize_ = common::GetWord(header, bbs::header::kRecordSize);
    dataOffset_ = common::GetLong(header, bbs::header::kDataOffset);
    if (recordSize_ < leastRecord || recordSize_ > mostRecord || dataOffset_ < bbs::header::kSize)
      throw HostError(path.string() + " is no record file of " + std::to_string(leastRecord) + " to " +
                      std::to_string(mostRecord) + "-byte records");
  }
  ~RecordFile() { close(fd_); }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  uint16_t recordSize() const { return recordSize_; }
  off_t At(uint32_t number) const { return off_t{dataOffset_} + off_t{number - 1} * recordSize_; }

  // The number of whole records; HostError when the file ends in a part of one.
  uint32_t Count() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) throw HostError(Why("cannot read", path_));
    if (st.st_size < off_t{dataOffset_}) throw HostError(path_.string() + " ends before its first record");
    const off_t data = st.st_size - off_t{dataOffset_};
    if (data % recordSize_ != 0)
      throw HostError(path_.string() + " ends in a part of a record (" + std::to_string(data % recordSize_) +
                      " bytes): mend it first");
    return static_cast<uint32_t>(data / recordSize_);
  }

  void Read(uint8_t* into, size_t size, off_t at) const {
    while (size > 0) {
      const ssize_t n = pread(fd_, into, size, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw HostError(n == 0 ? path_.string() + " is cut short" : Why("cannot read", path_));
      into += n;
      at += n;
      size -= static_cast<size_t>(n);
    }
  }
  Bytes Record(uint32_t number) const {
    Bytes record(recordSize_);
    Read(record.data(), record.size(), At(number));
    return record;
  }
  // Writes and syncs.
  void Write(const Bytes& bytes, off_t at) const {
    const uint8_t* from = bytes.data();
    for (size_t size = bytes.size(); size > 0;) {
      const ssize_t n = pwrite(fd_, from, size, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw HostError(Why("cannot write", path_));
      from += n;
      at += n;
      size -= static_cast<size_t>(n);
    }
    if (fdatasync(fd_) != 0) throw HostError(Why("cannot write", path_));
  }
  // The append lock: the header's bytes.
  RegionLock LockHeader() const { return RegionLock(fd_, 0, bbs::header::kSize, path_); }
  RegionLock LockRecord(uint32_t number) const { return RegionLock(fd_, At(number), recordSize_, path_); }

 private:
  fs::path path_;
  int fd_ = -1;
  uint16_t recordSize_ = 0;
  uint32_t dataOffset_ = 0;
};

RecordFile OpenUsers(const fs::path& userFile) {
  return RecordFile(userFile, bbs::user::kMinRecordSize, bbs::kUserRecordBuffer);
}

UserEntry Decode(const Bytes& record, uint32_t number) {
  UserEntry u;
  u.number = number;
  u.name = common::GetText(record.data(), bbs::user::Name, kNameRoom);
  u.accessLevel = common::GetWord(record.data(), bbs::user::AccessLevel);
  u.timeLeft = common::GetInt16(record.data(), bbs::user::TimeLeft);
  return u;
}

void Encode(const UserEntry& u, Bytes& record) {
  common::SetText(record.data(), bbs::user::Name, u.name, kNameRoom);
  common::SetWord(record.data(), bbs::user::AccessLevel, u.accessLevel);
  common::SetInt16(record.data(), bbs::user::TimeLeft, u.timeLeft);
}

Bytes AliasEntry(uint16_t size, const std::string& name, uint32_t number) {
  Bytes entry(size, 0);
  common::SetText(entry.data(), kAliasNameAt, Key(name), kMostUserName);
  common::SetLong(entry.data(), kAliasUserAt, number);
  return entry;
}

std::optional<RecordFile> OpenAlias(const fs::path& aliasFile) {
  std::error_code ec;
  if (!fs::exists(aliasFile, ec)) return std::nullopt;
  return std::optional<RecordFile>(std::in_place, aliasFile, static_cast<uint16_t>(kAliasEntrySize), uint16_t{65535});
}

// Under the record's lock: user `number`'s record as `change` makes it.
UserEntry ChangeRecord(const fs::path& userFile, uint32_t number, const std::function<void(Bytes&)>& change) {
  const RecordFile users = OpenUsers(userFile);
  if (number < 1 || number > users.Count())
    throw UserRefused(userFile.string() + " has no user " + std::to_string(number));
  const RegionLock lock = users.LockRecord(number);
  const Bytes before = users.Record(number);
  Bytes record = before;
  change(record);
  if (record != before) users.Write(record, users.At(number));  // a record left as it was is not written (nor synced)
  return Decode(record, number);
}

}  // namespace

std::string UserNameProblem(std::string_view name) {
  if (name.empty() || name.size() > kMostUserName) return "a name is 1 to 25 characters";
  if (std::any_of(name.begin(), name.end(), [](char c) { return c < 0x20 || c > 0x7E; }))
    return "a name is of printable ASCII characters (letters, digits, blanks, punctuation)";
  if (name.front() == ' ' || name.back() == ' ') return "a name neither begins nor ends with a blank";
  return {};
}

uint32_t AppendUser(const fs::path& userFile, const fs::path& aliasFile, const NewUser& user) {
  if (const std::string problem = UserNameProblem(user.name); !problem.empty())
    throw UserRefused("\"" + user.name + "\": " + problem);
  const RecordFile users = OpenUsers(userFile);
  const RegionLock usersAppend = users.LockHeader();
  std::optional<RecordFile> alias = OpenAlias(aliasFile);
  std::optional<RegionLock> aliasAppend;
  if (alias) aliasAppend.emplace(alias->fd(), 0, bbs::header::kSize, alias->path());
  const uint32_t count = users.Count();
  const uint32_t aliases = alias ? alias->Count() : 0;
  if (alias && alias->At(aliases + 1) < off_t{kAliasBlockEnd})
    throw HostError(aliasFile.string() + " ends inside its first " + std::to_string(bbs::kAliasBlockSize) +
                    " bytes, which the door reads: mend it first");
  const std::string key = Key(user.name);
  for (uint32_t n = 1; n <= count; ++n) {
    const UserEntry existing = Decode(users.Record(n), n);
    if (Key(existing.name) == key)
      throw UserRefused("\"" + user.name + "\" is a user already: user " + std::to_string(n) + ", \"" + existing.name +
                        "\"");
  }
  const uint32_t number = count + 1;
  Bytes record(users.recordSize(), 0);
  Encode(UserEntry{number, user.name, user.accessLevel, user.timeLeft}, record);
  {
    const RegionLock recordLock = users.LockRecord(number);
    users.Write(record, users.At(number));
  }
  if (!alias) return number;
  try {
    const RegionLock entryLock = alias->LockRecord(aliases + 1);
    alias->Write(AliasEntry(alias->recordSize(), user.name, number), alias->At(aliases + 1));
  } catch (const HostError&) {
    // Neither: the record goes again, still under the append lock.
    if (ftruncate(users.fd(), users.At(number)) != 0 || fdatasync(users.fd()) != 0)
      throw HostError(Why("cannot take the new user out of", userFile));
    throw;
  }
  return number;
}

UserEntry ChangeUser(const fs::path& userFile, uint32_t number, const std::function<void(UserEntry&)>& change) {
  return ChangeRecord(userFile, number, [&](Bytes& record) {
    UserEntry u = Decode(record, number);
    change(u);
    Encode(u, record);
  });
}

UserEntry ReadUser(const fs::path& userFile, uint32_t number) {
  const RecordFile users = OpenUsers(userFile);
  if (number < 1 || number > users.Count())
    throw UserRefused(userFile.string() + " has no user " + std::to_string(number));
  const RegionLock lock = users.LockRecord(number);
  return Decode(users.Record(number), number);
}

void DeleteUser(const fs::path& userFile, const fs::path& aliasFile, uint32_t number) {
  ChangeRecord(userFile, number, [](Bytes& record) {
    std::fill_n(record.begin() + bbs::user::Name, kNameRoom + 1, uint8_t{0});  // no trace of the name
    Encode(UserEntry{}, record);
  });
  std::optional<RecordFile> alias = OpenAlias(aliasFile);
  if (!alias) return;
  const RegionLock append = alias->LockHeader();  // no entry comes or goes meanwhile
  for (uint32_t n = 1, count = alias->Count(); n <= count; ++n) {
    if (alias->At(n) < off_t{kAliasBlockEnd}) continue;  // the BBS's own block, which the door reads
    Bytes entry = alias->Record(n);
    if (common::GetLong(entry.data(), kAliasUserAt) != number || entry[kAliasNameAt] == 0) continue;
    const RegionLock lock = alias->LockRecord(n);
    entry = alias->Record(n);
    std::fill_n(entry.begin() + kAliasNameAt, kMostUserName + 1, uint8_t{0});
    alias->Write(entry, alias->At(n));
  }
}

}  // namespace node::host
