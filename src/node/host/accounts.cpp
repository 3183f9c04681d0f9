// The account tools: VORLI.DAT read as 34-byte records, changed and copied under
// the locks the door takes (both from common/account_record.h): a record's byte
// at 0x40000000 + n for a change, the byte at 0x7FFFFFFF for appends; VORLI.LOG
// appended under its own.
#include "node/host/accounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>

#include "common/account_record.h"
#include "common/limits_table.h"
#include "common/log_line.h"
#include "common/text.h"
#include "node/charset.h"
#include "node/host/bbs_records.h"
#include "node/host/host_file.h"
#include "node/host/region_lock.h"
#include "node/host/shared_check.h"
#include "node/host/usage.h"
#include "pc/filesystem.h"

namespace node::host {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace account = common::account;
constexpr size_t kRecordSize = account::kRecordSize;
constexpr off_t kAppendLock = account::kAppendLockOffset;
constexpr int kFound = 1, kUnreadable = 2;
constexpr const char* kToolName = "vorli-node";  // the caller field of what the tools log

struct Account {
  uint32_t number = 0;
  std::string name;
  int16_t balance = 0, withdrawnToday = 0;
  std::array<uint8_t, 3> lastWithdrawal{};  // year of the century, month, day
  bool deleted = false;
};

Account Decode(const uint8_t* r, uint32_t number) {
  const account::Fields f = account::Decode(r);
  return Account{number, f.Name, f.Balance, f.WithdrawnToday, f.LastWithdrawal, f.Deleted};
}

struct AccountImage {
  std::vector<Account> accounts;
  size_t trailingBytes = 0;  // after the last whole record
};

Bytes ReadAll(const fs::path& path) { return ReadWholeFile(path); }

// Whether `path` is there; HostError when that cannot be told (a directory on the
// way that may not be searched).
bool Exists(const fs::path& path) {
  std::error_code error;
  const bool there = fs::exists(path, error);
  if (error) throw HostError(FileProblem("read", path, error.value()));
  return there;
}

// No VORLI.DAT yet is an account file without accounts.
AccountImage ReadAccounts(const fs::path& path) {
  AccountImage image;
  if (!Exists(path)) return image;
  const Bytes b = ReadAll(path);
  for (size_t at = 0; at + kRecordSize <= b.size(); at += kRecordSize)
    image.accounts.push_back(Decode(b.data() + at, static_cast<uint32_t>(at / kRecordSize + 1)));
  image.trailingBytes = b.size() % kRecordSize;
  return image;
}

std::string Upper(std::string s) {
  common::UpCaseText(s);
  return s;
}

std::string Utf8(const std::string& cp437) { return node::TextFor(node::Charset::kUtf8, cp437); }

int FullYear(uint8_t yearOfCentury) { return yearOfCentury < 80 ? 2000 + yearOfCentury : 1900 + yearOfCentury; }

bool NoDate(const std::array<uint8_t, 3>& d) { return d == std::array<uint8_t, 3>{}; }

bool IsDate(const std::array<uint8_t, 3>& d) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = FullYear(d[0]), month = d[1], day = d[2];
  if (d[0] > 99 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month != 2 || day <= 28 || leap;
}

std::string DateText(const std::array<uint8_t, 3>& d) {
  if (NoDate(d)) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", FullYear(d[0]), unsigned{d[1]}, unsigned{d[2]});
  return text;
}

// A lock of one byte, as the door's locks are; waited for up to a minute.
class ByteLock : public RegionLock {
 public:
  ByteLock(int fd, off_t offset, const fs::path& file) : RegionLock(fd, offset, 1, file) {}
};

class File {
 public:
  // `verb` names what the file was opened for in the message when it cannot be.
  File(const fs::path& path, int flags, const char* verb = "write") : fd_(open(path.c_str(), flags | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw HostError(FileProblem(verb, path, errno));
  }
  ~File() { close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void WriteAllTo(int fd, const void* data, size_t size, off_t at, const fs::path& path) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = pwrite(fd, p, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw HostError(FileProblem("write", path, n < 0 ? errno : EIO));
    p += n;
    at += n;
    size -= static_cast<size_t>(n);
  }
}

// One line at the end of the log, in one write under the log's lock.
void AppendLogLine(const fs::path& log, const common::LogEntry& entry) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const pc::dos::Date date{static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
                           static_cast<uint8_t>(local.tm_mday), static_cast<uint8_t>(local.tm_wday)};
  const pc::dos::Time time{static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                           static_cast<uint8_t>(local.tm_sec), 0};
  const std::string line = common::LogLine(entry, date, time, 0, kToolName);
  File file(log, O_WRONLY | O_CREAT | O_APPEND);
  ByteLock lock(file.fd(), common::kLogLockOffset, log);
  WriteAllTo(file.fd(), line.data(), line.size(), 0, log);  // O_APPEND: at the end, whatever the offset
}

// --- the commands ------------------------------------------------------------

std::string CsvField(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + '"';
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<uint8_t>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", unsigned{static_cast<uint8_t>(c)});
      out += esc;
    } else {
      out += c;
    }
  }
  return out + '"';
}

void List(const AccountFiles& files, ListFormat format, std::ostream& out) {
  const AccountImage image = ReadAccounts(files.accounts);
  if (format == ListFormat::kCsv) out << "number,name,balance,withdrawn_today,last_withdrawal,deleted\n";
  if (format == ListFormat::kJson) out << "[";
  if (format == ListFormat::kText)
    out << "number  name                       balance  today  last withdrawal  deleted\n";
  bool first = true;
  for (const Account& a : image.accounts) {
    const std::string name = Utf8(a.name), date = DateText(a.lastWithdrawal);
    switch (format) {
      case ListFormat::kCsv:
        out << a.number << ',' << CsvField(name) << ',' << a.balance << ',' << a.withdrawnToday << ',' << date << ','
            << (a.deleted ? "yes" : "no") << '\n';
        break;
      case ListFormat::kJson:
        out << (first ? "\n" : ",\n") << "  {\"number\": " << a.number << ", \"name\": " << JsonString(name)
            << ", \"balance\": " << a.balance << ", \"withdrawn_today\": " << a.withdrawnToday
            << ", \"last_withdrawal\": " << (date.empty() ? "null" : JsonString(date))
            << ", \"deleted\": " << (a.deleted ? "true" : "false") << "}";
        break;
      case ListFormat::kText: {
        char line[160];
        std::snprintf(line, sizeof line, "%6u  %-25s  %7d  %5d  %-15s  %s", a.number, name.c_str(), a.balance,
                      a.withdrawnToday, date.c_str(), a.deleted ? "deleted" : "");
        std::string text = line;
        out << text.erase(text.find_last_not_of(' ') + 1) << '\n';
        break;
      }
    }
    first = false;
  }
  if (format == ListFormat::kJson) out << (first ? "]\n" : "\n]\n");
}

common::LimitsTable ReadLimits(const fs::path& path) {
  const Bytes b = ReadAll(path);
  std::string text(b.begin(), b.end());
  text = text.substr(0, text.find('\x1A'));  // a DOS text file ends at Ctrl-Z
  common::LimitsTable table;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!common::IsBlankLimitsLine(line)) table.push_back(common::ParseLimitsLine(line));
  }
  return table;
}

std::map<std::string, UserEntry> CallersByName(const fs::path& users) {
  std::map<std::string, UserEntry> byName;
  for (const UserEntry& u : ReadCallers(users)) byName.emplace(Upper(u.name), u);
  return byName;
}

const fs::path& UserFile(const AccountFiles& files) {
  if (!files.users) throw HostError("no user file: name it with --users FILE");
  return *files.users;
}

std::string Named(const Account& a) { return "account " + std::to_string(a.number) + " (" + Utf8(a.name) + ")"; }

int Check(const AccountFiles& files, std::ostream& out) {
  AccountImage image;
  std::map<std::string, UserEntry> callers;
  common::LimitsTable limits;
  try {
    image = ReadAccounts(files.accounts);
    callers = CallersByName(UserFile(files));
    limits = ReadLimits(files.limits);
  } catch (const HostError& e) {
    out << e.what() << '\n';
    return kUnreadable;
  }
  int found = 0;
  auto report = [&](const std::string& line) {
    out << line << '\n';
    ++found;
  };
  if (image.trailingBytes)
    report(files.accounts.filename().string() + ": " + std::to_string(image.trailingBytes) +
           " bytes after the last whole record");
  std::map<std::string, uint32_t> firstOfName;
  for (const Account& a : image.accounts) {
    if (a.balance < 0) report(Named(a) + ": balance " + std::to_string(a.balance) + " below zero");
    if (!NoDate(a.lastWithdrawal) && !IsDate(a.lastWithdrawal)) {
      char raw[16];
      std::snprintf(raw, sizeof raw, "%02u/%02u/%02u", unsigned{a.lastWithdrawal[0]}, unsigned{a.lastWithdrawal[1]},
                    unsigned{a.lastWithdrawal[2]});
      report(Named(a) + ": last withdrawal " + raw + " (year, month, day) is no date");
    }
    if (a.deleted) continue;
    const std::string upper = Upper(a.name);
    if (const auto [it, isNew] = firstOfName.emplace(upper, a.number); !isNew)
      report(Named(a) + ": the same name as account " + std::to_string(it->second));
    const auto caller = callers.find(upper);
    if (caller == callers.end()) {
      report(Named(a) + ": no caller of that name in " + UserFile(files).filename().string());
      continue;
    }
    const int16_t level = static_cast<int16_t>(caller->second.accessLevel);
    const int16_t maximum = common::LimitsFor(limits, level).MaxBalance;
    if (a.balance > maximum)
      report(Named(a) + ": balance " + std::to_string(a.balance) + " above the maximum " + std::to_string(maximum) +
             " of level " + std::to_string(caller->second.accessLevel));
  }
  if (!found) out << image.accounts.size() << " accounts, nothing found\n";
  return found ? kFound : 0;
}

// Marks deleted, as the maintenance menu's delete does, each live account whose
// name is no caller's: under the record's lock, if the record still says so.
int Purge(const AccountFiles& files, bool dryRun, std::ostream& out) {
  const std::map<std::string, UserEntry> callers = CallersByName(UserFile(files));
  const AccountImage image = ReadAccounts(files.accounts);
  int purged = 0;
  std::unique_ptr<File> file;  // opened once, for the first account to mark
  for (const Account& seen : image.accounts) {
    if (seen.deleted || callers.count(Upper(seen.name))) continue;
    if (dryRun) {
      out << Named(seen) << ": would be marked deleted\n";
      ++purged;
      continue;
    }
    if (!file) file = std::make_unique<File>(files.accounts, O_RDWR);
    const off_t at = static_cast<off_t>(seen.number - 1) * static_cast<off_t>(kRecordSize);
    {
      ByteLock lock(file->fd(), account::RecordLockOffset(seen.number), files.accounts);
      std::array<uint8_t, kRecordSize> record{};
      if (pread(file->fd(), record.data(), record.size(), at) != static_cast<ssize_t>(record.size()))
        throw HostError(FileProblem("read", files.accounts, errno == 0 ? EIO : errno));
      const Account now = Decode(record.data(), seen.number);
      if (now.deleted || now.name != seen.name) continue;  // another node changed it meanwhile
      const uint8_t deleted = 1;
      WriteAllTo(file->fd(), &deleted, 1, at + static_cast<off_t>(account::Deleted), files.accounts);
      if (fdatasync(file->fd()) != 0) throw HostError(FileProblem("write", files.accounts, errno));
    }
    AppendLogLine(files.log, common::AccountChange(common::LogEvent::kDelete, static_cast<uint16_t>(seen.number),
                                                   seen.name, seen.balance, seen.balance));
    out << Named(seen) << ": marked deleted\n";
    ++purged;
  }
  out << purged << (dryRun ? " accounts would be marked deleted\n" : " accounts marked deleted\n");
  return 0;
}

constexpr size_t kCopyBlock = 128 * 1024;  // what a copy holds in memory at once, whatever the file's size

// The bytes of `fd` from `at`, as many as come up to `size`.
size_t ReadSome(int fd, char* into, size_t size, off_t at, const fs::path& path) {
  for (;;) {
    const ssize_t n = pread(fd, into, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw HostError(FileProblem("read", path, errno));
    return static_cast<size_t>(n);
  }
}

// How much of a file, `size` bytes long, a copy takes: whole pieces only.
using WholeSize = std::function<uint64_t(int fd, uint64_t size, const fs::path& path)>;

uint64_t WholeRecords(int, uint64_t size, const fs::path&) { return size - size % kRecordSize; }

// Up to the last line end, found from the end backwards, a block at a time.
uint64_t WholeLines(int fd, uint64_t size, const fs::path& path) {
  std::vector<char> block(kCopyBlock);
  for (uint64_t end = size; end >= 2;) {
    const uint64_t start = end > kCopyBlock ? end - kCopyBlock : 0;
    const size_t got = ReadSome(fd, block.data(), static_cast<size_t>(end - start), static_cast<off_t>(start), path);
    const std::string_view text(block.data(), got);
    if (const size_t at = text.rfind("\r\n"); at != std::string_view::npos) return start + at + 2;
    if (start == 0) break;
    end = start + 1;  // a line end across the blocks' edge is found in the next one
  }
  return 0;
}

// A copy of `from` as it stands under the lock its appends take, cut to whole
// pieces (records, lines), written beside `to` block by block and renamed over it.
uint64_t CopyUnderLock(const fs::path& from, const fs::path& to, off_t lockAt, const WholeSize& wholeSize) {
  const fs::path part = to.string() + ".part";
  File copy(part, O_WRONLY | O_CREAT | O_TRUNC);
  uint64_t copied = 0;
  if (Exists(from)) {
    File file(from, O_RDWR, "lock");  // a write lock wants a descriptor open for writing
    ByteLock lock(file.fd(), lockAt, from);
    struct stat st {};
    if (fstat(file.fd(), &st) != 0) throw HostError(FileProblem("read", from, errno));
    const uint64_t size = wholeSize(file.fd(), static_cast<uint64_t>(st.st_size), from);
    std::vector<char> block(kCopyBlock);
    while (copied < size) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, size - copied));
      const size_t got = ReadSome(file.fd(), block.data(), want, static_cast<off_t>(copied), from);
      if (got == 0) throw HostError(FileProblem("read", from, EIO));  // cut short under the lock
      WriteAllTo(copy.fd(), block.data(), got, static_cast<off_t>(copied), part);
      copied += got;
    }
  }
  if (fsync(copy.fd()) != 0) throw HostError(FileProblem("write", part, errno));
  std::error_code error;
  fs::rename(part, to, error);
  if (error) throw HostError(FileProblem("write", to, error.value()));
  return copied;
}

void Backup(const AccountFiles& files, const fs::path& destination, std::ostream& out) {
  std::error_code error;
  if (!fs::is_directory(destination, error)) {
    const fs::path parent = fs::absolute(destination).parent_path();
    if (!fs::is_directory(parent, error))
      throw HostError("no directory " + parent.string() + " to make " + destination.string() + " in");
    fs::create_directory(destination, error);
    if (!fs::is_directory(destination))
      throw HostError(FileProblem("make the directory", destination, error ? error.value() : ENOTDIR));
  }
  const uint64_t accounts = CopyUnderLock(files.accounts, destination / "VORLI.DAT", kAppendLock, WholeRecords);
  const uint64_t log = CopyUnderLock(files.log, destination / common::kLogName, common::kLogLockOffset, WholeLines);
  out << "VORLI.DAT: " << accounts / kRecordSize << " accounts, VORLI.LOG: " << log << " bytes, copied to "
      << destination.string() << "\n";
}

// Whether `text` upper-cased is `upper`.
// Calls `take` with each line of the file at `path` (without its line feed), read a
// block at a time; nothing when the file does not exist.
void ForEachLine(const fs::path& path, const std::function<void(std::string&)>& take) {
  if (!Exists(path)) return;
  File file(path, O_RDONLY, "read");
  struct stat st {};
  if (fstat(file.fd(), &st) == 0 && S_ISDIR(st.st_mode)) throw HostError(FileProblem("read", path, EISDIR));
  std::vector<char> block(kCopyBlock);
  std::string line;
  for (off_t at = 0;;) {
    const size_t got = ReadSome(file.fd(), block.data(), block.size(), at, path);
    if (got == 0) break;
    at += static_cast<off_t>(got);
    for (size_t from = 0; from < got;) {
      const auto* end = static_cast<const char*>(std::memchr(block.data() + from, '\n', got - from));
      const size_t to = end ? static_cast<size_t>(end - block.data()) : got;
      line.append(block.data() + from, to - from);
      from = to + 1;
      if (end) {
        take(line);
        line.clear();
      }
    }
  }
  if (!line.empty()) take(line);
}

bool SameUpper(std::string_view text, const std::string& upper) {
  return text.size() == upper.size() &&
         std::equal(text.begin(), text.end(), upper.begin(), [](char a, char b) { return common::UpCaseChar(a) == b; });
}

void Log(const AccountFiles& files, const AccountsRequest& r, std::ostream& out) {
  struct Summary {
    long deposited = 0, withdrawn = 0;
    std::string balance;
  };
  std::map<std::string, Summary> summary;
  const std::string wanted = r.name ? Upper(*r.name) : "";
  // Line by line as it is read: the memory stays that of a block and one line,
  // whatever the log's size.
  std::array<std::string_view, common::kLogFields> f;
  ForEachLine(files.log, [&](std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The fields as views into the line: nothing is copied for a line left out.
    size_t count = 0;
    for (size_t at = 0; count <= f.size(); ++count) {
      const size_t tab = line.find('\t', at);
      if (count < f.size()) f[count] = std::string_view(line).substr(at, tab == std::string::npos ? tab : tab - at);
      if (tab == std::string::npos) {
        ++count;
        break;
      }
      at = tab + 1;
    }
    if (count != common::kLogFields) return;  // not a line of this log
    if (r.since && f[0].substr(0, 10) < *r.since) return;
    if (r.name && !SameUpper(f[2], wanted) && !SameUpper(f[5], wanted)) return;
    out << Utf8(line) << '\n';
    Summary& s = summary[std::string(f[5])];
    const long amount = f[6].empty() ? 0 : std::strtol(std::string(f[6]).c_str(), nullptr, 10);
    if (f[3] == "deposit") s.deposited += amount;
    if (f[3] == "withdrawal") s.withdrawn += amount;
    s.balance = f[8];
  });
  out << "\nname\tdeposited\twithdrawn\tbalance\n";
  for (const auto& [name, s] : summary)
    out << Utf8(name) << '\t' << s.deposited << '\t' << s.withdrawn << '\t' << s.balance << '\n';
}

// A file of `dir`, matched case-blind as the door's names are.
fs::path CaseBlind(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (Upper(entry.path().filename().string()) == name) return entry.path();
  return dir / name;
}

}  // namespace

AccountFiles LocateAccountFiles(const fs::path& dir, const std::optional<fs::path>& users) {
  if (!fs::is_directory(dir)) throw HostError("no directory " + dir.string());
  AccountFiles files;
  fs::path door = dir;
  const fs::path doorOfBbs = CaseBlind(dir, "DOOR");
  if (fs::is_directory(doorOfBbs)) {  // a BBS directory
    door = doorOfBbs;
    UseBbsDirectory(dir);
    files.users = users ? *users : UserFileOf(1);
  } else if (users) {
    files.users = *users;
  } else if (const fs::path data = CaseBlind(fs::absolute(dir).lexically_normal().parent_path(), "DATA");
             fs::is_regular_file(CaseBlind(data, "USER.SL2"))) {
    files.users = CaseBlind(data, "USER.SL2");
  }
  files.accounts = CaseBlind(door, "VORLI.DAT");
  files.limits = CaseBlind(door, "VORLI.CFG");
  files.log = CaseBlind(door, common::kLogName);
  return files;
}

AccountsRequest ParseAccountsCommand(const std::vector<std::string>& args) {
  const cli::Parsed top = cli::Parse(AccountsOverview(), args, "accounts", AccountsHelp, true);
  const cli::Command* table = top.words.empty() ? nullptr : AccountsCommandLine(top.words[0]);
  if (table == nullptr) throw UsageError{"accounts wants list, check, purge, backup or log"};
  AccountsRequest r;
  r.command = top.words[0];
  for (const cli::Given& given : top.options) r.users = given.value;  // --users before the sub-command
  const cli::Parsed parsed = cli::Parse(*table, std::vector<std::string>(top.words.begin() + 1, top.words.end()),
                                        "accounts " + r.command, [table] { return CommandHelp(*table); });
  for (const cli::Given& given : parsed.options) {
    switch (given.id) {
      case kUsers: r.users = given.value; break;
      case kCsv: r.format = ListFormat::kCsv; break;
      case kJson: r.format = ListFormat::kJson; break;
      case kDryRun: r.dryRun = true; break;
      case kShared: r.shared = true; break;
      case kSince:
        if (!std::regex_match(given.value, std::regex(R"(\d{4}-\d\d-\d\d)")))
          throw UsageError{"--since wants a date as YYYY-MM-DD, not \"" + given.value + "\""};
        r.since = given.value;
        break;
      case kName: r.name = given.value; break;
    }
  }
  const size_t wantedWords = r.command == "backup" || (r.shared && parsed.words.size() == 2) ? 2 : 1;
  if (parsed.words.size() != wantedWords)
    throw UsageError{"accounts " + r.command + (wantedWords == 2 && !r.shared ? " needs DIR and DEST" : " needs DIR")};
  r.dir = parsed.words[0];
  if (wantedWords == 2 && r.shared) r.second = parsed.words[1];
  if (wantedWords == 2 && !r.shared) r.destination = parsed.words[1];
  return r;
}

int RunAccounts(const AccountsRequest& r, std::ostream& out) {
  AccountFiles files;
  try {
    files = LocateAccountFiles(r.dir, r.users);
  } catch (const HostError& e) {
    if (r.command != "check") throw;
    out << e.what() << '\n';  // check's own answer: a file cannot be read
    return kUnreadable;
  }
  if (r.command == "list") List(files, r.format, out);
  if (r.command == "check" && r.shared)
    return CheckShared(
        files.accounts.parent_path(),
        r.second ? std::optional(LocateAccountFiles(*r.second, r.users).accounts.parent_path()) : std::nullopt, out);
  if (r.command == "check") return Check(files, out);
  if (r.command == "purge") return Purge(files, r.dryRun, out);
  if (r.command == "backup") Backup(files, r.destination, out);
  if (r.command == "log") Log(files, r, out);
  return 0;
}

}  // namespace node::host
