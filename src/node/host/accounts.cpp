// The account tools: VORLI.DAT read as 34-byte records (offsets written down from
// the file's format, as the sample's writer keeps them), changed and copied under
// the locks the door takes: a record's byte at 0x40000000 + n for a change, the
// byte at 0x7FFFFFFF for appends; VORLI.LOG appended under its own.
#include "node/host/accounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/limits_table.h"
#include "common/log_line.h"
#include "common/record_fields.h"
#include "common/text.h"
#include "node/charset.h"
#include "node/host/bbs_records.h"
#include "node/host/shared_check.h"
#include "node/host/usage.h"

namespace node::host {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr size_t kRecordSize = 34, kNameMax = 25;
constexpr size_t kBalanceAt = 26, kLastWithdrawalAt = 28, kWithdrawnAt = 31, kDeletedAt = 33;
constexpr off_t kRecordLockBase = 0x40000000, kAppendLock = 0x7FFFFFFF;
constexpr auto kLockPatience = std::chrono::seconds(60);
constexpr auto kLockRetry = std::chrono::milliseconds(20);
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
  Account a;
  a.number = number;
  a.name = common::GetText(r, 0, kNameMax);
  a.balance = common::GetInt16(r, kBalanceAt);
  a.withdrawnToday = common::GetInt16(r, kWithdrawnAt);
  std::copy_n(r + kLastWithdrawalAt, 3, a.lastWithdrawal.begin());
  a.deleted = r[kDeletedAt] != 0;
  return a;
}

struct AccountImage {
  std::vector<Account> accounts;
  size_t trailingBytes = 0;  // after the last whole record
};

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw HostError("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// No VORLI.DAT yet is an account file without accounts.
AccountImage ReadAccounts(const fs::path& path) {
  AccountImage image;
  if (!fs::exists(path)) return image;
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

// A lock of one byte of an open file description, as the door's locks are; waits
// for it up to a minute.
class ByteLock {
 public:
  ByteLock(int fd, off_t offset, const fs::path& file) : fd_(fd), offset_(offset) {
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    while (!Set(F_WRLCK)) {
      if (errno != EAGAIN && errno != EACCES) throw HostError("cannot lock " + file.string());
      if (std::chrono::steady_clock::now() > deadline) throw HostError(file.string() + " stays locked");
      std::this_thread::sleep_for(kLockRetry);
    }
  }
  ~ByteLock() { Set(F_UNLCK); }
  ByteLock(const ByteLock&) = delete;
  ByteLock& operator=(const ByteLock&) = delete;

 private:
  bool Set(short type) const {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset_;
    fl.l_len = 1;
    return fcntl(fd_, F_OFD_SETLK, &fl) == 0;
  }
  int fd_;
  off_t offset_;
};

class File {
 public:
  File(const fs::path& path, int flags) : fd_(open(path.c_str(), flags | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw HostError("cannot open " + path.string());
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
    if (n <= 0) throw HostError("cannot write " + path.string());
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
  if (write(file.fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw HostError("cannot write " + log.string());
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
      ByteLock lock(file->fd(), kRecordLockBase + seen.number, files.accounts);
      std::array<uint8_t, kRecordSize> record{};
      if (pread(file->fd(), record.data(), record.size(), at) != static_cast<ssize_t>(record.size()))
        throw HostError("cannot read " + files.accounts.string());
      const Account now = Decode(record.data(), seen.number);
      if (now.deleted || now.name != seen.name) continue;  // another node changed it meanwhile
      const uint8_t deleted = 1;
      WriteAllTo(file->fd(), &deleted, 1, at + static_cast<off_t>(kDeletedAt), files.accounts);
      if (fdatasync(file->fd()) != 0) throw HostError("cannot write " + files.accounts.string());
    }
    AppendLogLine(files.log, common::AccountChange(common::LogEvent::kDelete, static_cast<uint16_t>(seen.number),
                                                   seen.name, seen.balance, seen.balance));
    out << Named(seen) << ": marked deleted\n";
    ++purged;
  }
  out << purged << (dryRun ? " accounts would be marked deleted\n" : " accounts marked deleted\n");
  return 0;
}

// A copy of `from` as it stands under the lock its appends take, cut to whole
// pieces (records, lines), written beside `to` and renamed over it.
size_t CopyUnderLock(const fs::path& from, const fs::path& to, off_t lockAt,
                     const std::function<size_t(const Bytes&)>& wholeSize) {
  Bytes bytes;
  if (fs::exists(from)) {
    File file(from, O_RDWR);
    ByteLock lock(file.fd(), lockAt, from);
    bytes = ReadAll(from);
  }
  bytes.resize(wholeSize(bytes));
  const fs::path part = to.string() + ".part";
  {
    File copy(part, O_WRONLY | O_CREAT | O_TRUNC);
    WriteAllTo(copy.fd(), bytes.data(), bytes.size(), 0, part);
    if (fsync(copy.fd()) != 0) throw HostError("cannot write " + part.string());
  }
  fs::rename(part, to);
  return bytes.size();
}

void Backup(const AccountFiles& files, const fs::path& destination, std::ostream& out) {
  if (!fs::is_directory(destination)) {
    if (!fs::is_directory(fs::absolute(destination).parent_path()))
      throw HostError("no directory for " + destination.string());
    fs::create_directory(destination);
  }
  const size_t accounts = CopyUnderLock(files.accounts, destination / "VORLI.DAT", kAppendLock,
                                        [](const Bytes& b) { return b.size() - b.size() % kRecordSize; });
  const size_t log =
      CopyUnderLock(files.log, destination / common::kLogName, common::kLogLockOffset, [](const Bytes& b) {
        const auto end = std::find_end(b.begin(), b.end(), "\r\n", "\r\n" + 2);
        return end == b.end() ? 0 : static_cast<size_t>(end - b.begin()) + 2;
      });
  out << "VORLI.DAT: " << accounts / kRecordSize << " accounts, VORLI.LOG: " << log << " bytes, copied to "
      << destination.string() << "\n";
}

void Log(const AccountFiles& files, const AccountsRequest& r, std::ostream& out) {
  struct Summary {
    long deposited = 0, withdrawn = 0;
    std::string balance;
  };
  std::map<std::string, Summary> summary;
  const std::string wanted = r.name ? Upper(*r.name) : "";
  std::string text;
  if (fs::exists(files.log)) {
    const Bytes b = ReadAll(files.log);
    text.assign(b.begin(), b.end());
  }
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (!line.empty() && line.back() == '\t') f.emplace_back();
    if (f.size() != common::kLogFields) continue;  // not a line of this log
    if (r.since && f[0].substr(0, 10) < *r.since) continue;
    if (r.name && Upper(f[2]) != wanted && Upper(f[5]) != wanted) continue;
    out << Utf8(line) << '\n';
    Summary& s = summary[f[5]];
    const long amount = f[6].empty() ? 0 : std::strtol(f[6].c_str(), nullptr, 10);
    if (f[3] == "deposit") s.deposited += amount;
    if (f[3] == "withdrawal") s.withdrawn += amount;
    s.balance = f[8];
  }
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
  static const std::vector<std::string> kCommands = {"list", "check", "purge", "backup", "log"};
  AccountsRequest r;
  size_t i = 0;
  if (args.empty() || std::find(kCommands.begin(), kCommands.end(), args[0]) == kCommands.end())
    throw UsageError{"accounts wants list, check, purge, backup or log"};
  r.command = args[i++];
  auto value = [&](const std::string& option) -> const std::string& {
    if (i + 1 >= args.size()) throw UsageError{option + " needs a value"};
    return args[++i];
  };
  std::vector<std::string> words;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--users") {
      r.users = value(a);
    } else if (a == "--csv" && r.command == "list") {
      r.format = ListFormat::kCsv;
    } else if (a == "--json" && r.command == "list") {
      r.format = ListFormat::kJson;
    } else if (a == "--shared" && r.command == "check") {
      r.shared = true;
    } else if (a == "--dry-run" && r.command == "purge") {
      r.dryRun = true;
    } else if (a == "--since" && r.command == "log") {
      r.since = value(a);
      if (!std::regex_match(*r.since, std::regex(R"(\d{4}-\d\d-\d\d)")))
        throw UsageError{"--since wants a date as YYYY-MM-DD, not \"" + *r.since + "\""};
    } else if (a == "--name" && r.command == "log") {
      r.name = value(a);
    } else if (!a.starts_with("-")) {
      words.push_back(a);
    } else {
      throw UsageError{"accounts " + r.command + " does not know \"" + a + "\""};
    }
  }
  const size_t wantedWords = r.command == "backup" || (r.shared && words.size() == 2) ? 2 : 1;
  if (words.size() != wantedWords)
    throw UsageError{"accounts " + r.command + (wantedWords == 2 ? " needs DIR and DEST" : " needs DIR")};
  r.dir = words[0];
  if (wantedWords == 2 && r.shared) r.second = words[1];
  if (wantedWords == 2 && !r.shared) r.destination = words[1];
  return r;
}

int RunAccounts(const AccountsRequest& r, std::ostream& out) {
  const AccountFiles files = LocateAccountFiles(r.dir, r.users);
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
