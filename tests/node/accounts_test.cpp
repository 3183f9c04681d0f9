// `vorli-node accounts` on fixture directories: list in its three forms, a check
// that finds each kind of problem, a purge under the door's locks, a backup taken
// while another process appends, and the log with its filters and summary.
#include "node/host/accounts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "common/record_fields.h"
#include "node/host/usage.h"
#include "node/sample_bbs.h"

namespace {

namespace fs = std::filesystem;
using node::host::AccountsRequest;

std::string Str(const sample::Bytes& b) { return std::string(b.begin(), b.end()); }
std::string Account(const std::string& name, int16_t balance, std::array<uint8_t, 3> date = {}, bool deleted = false) {
  return Str(sample::AccountRecordBytes(name, balance, date, 0, deleted));
}
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorli-accounts-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(sample::WriteSampleBbs((dir_ / "bbs").string(), 1));
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteAccounts(const std::string& bytes) const { std::ofstream(Door() / "VORLI.DAT", std::ios::binary) << bytes; }
  fs::path Door() const { return dir_ / "bbs/DOOR"; }

  // Runs the command line after "accounts"; answers the exit code, and what it printed.
  int Run(const std::vector<std::string>& args, std::string& out) const {
    std::ostringstream text;
    const int code = node::host::RunAccounts(node::host::ParseAccountsCommand(args), text);
    out = text.str();
    return code;
  }

  fs::path dir_;
};

TEST_F(AccountsTest, ListsEveryAccountAsTextCsvAndJson) {
  WriteAccounts(Account("ALICE SMITH", 12, {26, 12, 21}) + Account("GONE \"Q\"", 3, {}, true));
  const std::string bbs = (dir_ / "bbs").string();
  std::string text, csv, json;
  EXPECT_EQ(Run({"list", bbs}, text), 0);
  EXPECT_EQ(text,
            "number  name                       balance  today  last withdrawal  deleted\n"
            "     1  ALICE SMITH                     12      0  2026-12-21\n"
            "     2  GONE \"Q\"                         3      0                   deleted\n");
  EXPECT_EQ(Run({"list", "--csv", bbs}, csv), 0);
  EXPECT_EQ(csv,
            "number,name,balance,withdrawn_today,last_withdrawal,deleted\n"
            "1,\"ALICE SMITH\",12,0,2026-12-21,no\n"
            "2,\"GONE \"\"Q\"\"\",3,0,,yes\n");
  EXPECT_EQ(Run({"list", "--json", Door().string()}, json), 0);  // the door's own directory does as well
  EXPECT_EQ(json,
            "[\n"
            "  {\"number\": 1, \"name\": \"ALICE SMITH\", \"balance\": 12, \"withdrawn_today\": 0, "
            "\"last_withdrawal\": \"2026-12-21\", \"deleted\": false},\n"
            "  {\"number\": 2, \"name\": \"GONE \\\"Q\\\"\", \"balance\": 3, \"withdrawn_today\": 0, "
            "\"last_withdrawal\": null, \"deleted\": true}\n"
            "]\n");
}

TEST_F(AccountsTest, CheckFindsEachKindOfProblemOneLineEach) {
  WriteAccounts(Account("ALICE SMITH", 61) +                 // level 10: at most 60
                Account("BOB JONES", -2) +                   // below zero
                Account("NOBODY", 5) +                       // no such caller
                Account("CAROL WHITE", 7, {26, 2, 30}) +     // no such date
                Account("alice smith", 1) +                  // the same name again, live
                Account("GHOST", 1, {}, true) + "\x05xyz");  // deleted: not judged; then a partial record
  std::string out;
  EXPECT_EQ(Run({"check", (dir_ / "bbs").string()}, out), 1);
  EXPECT_EQ(out,
            "VORLI.DAT: 4 bytes after the last whole record\n"
            "account 1 (ALICE SMITH): balance 61 above the maximum 60 of level 10\n"
            "account 2 (BOB JONES): balance -2 below zero\n"
            "account 3 (NOBODY): no caller of that name in USER.SL2\n"
            "account 4 (CAROL WHITE): last withdrawal 26/02/30 (year, month, day) is no date\n"
            "account 5 (alice smith): the same name as account 1\n");
}

TEST_F(AccountsTest, CheckOfSoundAccountsAndOfFilesThatCannotBeRead) {
  WriteAccounts(Account("ALICE SMITH", 60, {24, 2, 29}) + Account("SYSOP", 1440) + Account("GONE", 3, {}, true));
  std::string out;
  EXPECT_EQ(Run({"check", (dir_ / "bbs").string()}, out), 0);
  EXPECT_EQ(out, "3 accounts, nothing found\n");
  fs::remove(Door() / "VORLI.CFG");
  EXPECT_EQ(Run({"check", (dir_ / "bbs").string()}, out), 2);
  EXPECT_NE(out.find("VORLI.CFG"), std::string::npos) << out;
}

TEST_F(AccountsTest, PurgeMarksDeletedOnlyTheAccountsOfNoCallerAndLogsEach) {
  const std::string before = Account("ALICE SMITH", 5) + Account("LEFT LONG AGO", 9) + Account("BOB JONES", 2);
  WriteAccounts(before);
  std::string out;
  EXPECT_EQ(Run({"purge", "--dry-run", (dir_ / "bbs").string()}, out), 0);
  EXPECT_EQ(out, "account 2 (LEFT LONG AGO): would be marked deleted\n1 accounts would be marked deleted\n");
  EXPECT_EQ(Slurp(Door() / "VORLI.DAT"), before);
  EXPECT_EQ(Run({"purge", (dir_ / "bbs").string()}, out), 0);
  EXPECT_EQ(out, "account 2 (LEFT LONG AGO): marked deleted\n1 accounts marked deleted\n");
  EXPECT_EQ(Slurp(Door() / "VORLI.DAT"),
            Account("ALICE SMITH", 5) + Account("LEFT LONG AGO", 9, {}, true) + Account("BOB JONES", 2));
  const std::string log = Slurp(Door() / "VORLI.LOG");
  EXPECT_NE(log.find("\t0\tvorli-node\tdelete\t2\tLEFT LONG AGO\t\t9\t9\t\t\r\n"), std::string::npos) << log;
  EXPECT_EQ(Run({"purge", (dir_ / "bbs").string()}, out), 0);  // nothing left to do
  EXPECT_EQ(out, "0 accounts marked deleted\n");
}

// Purge marks an account under the record's lock the door takes, the byte at
// 0x40000000 + n: while another process holds it, the record stays as it is.
TEST_F(AccountsTest, PurgeWaitsForTheRecordsLock) {
  const std::string before = Account("ALICE SMITH", 5) + Account("LEFT LONG AGO", 9);
  WriteAccounts(before);
  const int fd = open((Door() / "VORLI.DAT").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_start = 0x40000002;
  fl.l_len = 1;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  std::string out;
  std::thread purge([&] { EXPECT_EQ(Run({"purge", (dir_ / "bbs").string()}, out), 0); });
  // The purge waits in the kernel for the record's byte: /proc/locks shows its wait
  // ("->") on the file's inode at that byte.
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  const std::regex waiting("-> OFDLCK +ADVISORY +WRITE +-?[0-9]+ +[0-9a-f]+:[0-9a-f]+:" + std::to_string(st.st_ino) +
                           " 1073741826 1073741826");
  bool seen = false;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !seen && std::chrono::steady_clock::now() < deadline;) {
    seen = std::regex_search(Slurp("/proc/locks"), waiting);
    if (!seen) std::this_thread::yield();
  }
  EXPECT_TRUE(seen) << Slurp("/proc/locks");
  EXPECT_EQ(Slurp(Door() / "VORLI.DAT"), before);
  fl.l_type = F_UNLCK;
  fcntl(fd, F_OFD_SETLK, &fl);
  purge.join();
  close(fd);
  EXPECT_EQ(out, "account 2 (LEFT LONG AGO): marked deleted\n1 accounts marked deleted\n");
  EXPECT_EQ(Slurp(Door() / "VORLI.DAT"), Account("ALICE SMITH", 5) + Account("LEFT LONG AGO", 9, {}, true));
}

// The appender writes each record's second half first, so that a copy taken
// outside the append lock can hold a record whose name is still missing.
TEST_F(AccountsTest, ABackupWhileAnotherProcessAppendsHoldsWholeValidRecords) {
  constexpr int kAppends = 2000;
  WriteAccounts("");
  const fs::path dat = Door() / "VORLI.DAT";
  std::fflush(nullptr);
  const pid_t appender = fork();
  ASSERT_GE(appender, 0);
  if (appender == 0) {
    const int fd = open(dat.c_str(), O_RDWR);
    for (int n = 1; n <= kAppends; ++n) {
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_start = 0x7FFFFFFF;
      fl.l_len = 1;
      while (fcntl(fd, F_OFD_SETLKW, &fl) != 0) {}
      const std::string record = Account("APPENDED " + std::to_string(n), static_cast<int16_t>(n % 1000));
      const off_t at = static_cast<off_t>(n - 1) * 34;
      if (pwrite(fd, record.data() + 17, 17, at + 17) != 17) _exit(1);
      usleep(20);  // the moment a copy outside the lock would see a record without its name
      if (pwrite(fd, record.data(), 17, at) != 17) _exit(1);
      fl.l_type = F_UNLCK;
      fcntl(fd, F_OFD_SETLK, &fl);
    }
    _exit(0);
  }
  int copies = 0;
  for (int status = 0; waitpid(appender, &status, WNOHANG) == 0 || copies == 0; ++copies) {
    std::string out;
    ASSERT_EQ(Run({"backup", (dir_ / "bbs").string(), (dir_ / "copy").string()}, out), 0);
    const std::string copy = Slurp(dir_ / "copy/VORLI.DAT");
    ASSERT_EQ(copy.size() % 34, 0u);
    for (size_t at = 0; at < copy.size(); at += 34)
      ASSERT_EQ(common::GetText(reinterpret_cast<const uint8_t*>(copy.data() + at), 0, 25),
                "APPENDED " + std::to_string(at / 34 + 1))
          << "copy " << copies;
  }
  EXPECT_EQ(Slurp(dir_ / "copy/VORLI.DAT").size() % 34, 0u);
  std::cout << "[ figures  ] " << copies << " backups taken while " << kAppends << " accounts were appended\n";
}

// Files of many copy blocks come out byte for byte, cut to whole records and lines
// whatever the end holds: nothing torn, a torn piece of one byte, a line end right
// on a block's edge counted from the end (the copy's block is 128 KiB), a torn end
// longer than a block.
TEST_F(AccountsTest, ABackupOfLargeFilesIsExactToTheLastWholeRecordAndLine) {
  std::string records;
  for (int n = 1; records.size() < 3'000'000; ++n)
    records += Account("CALLER " + std::to_string(n), static_cast<int16_t>(n % 1000));
  std::string lines;
  for (int n = 1; lines.size() < 3'000'000; ++n)
    lines += "2026-12-20T10:00:00\t1\tCALLER " + std::to_string(n) + "\tdeposit\t" + std::to_string(n) +
             "\tCALLER\t1\t0\t1\t60\t59\r\n";
  for (const size_t torn : {size_t{0}, size_t{1}, size_t{128 * 1024 - 1}, size_t{300'000}}) {
    WriteAccounts(records + std::string(torn % 34, 'r'));
    const std::string tornLine = torn == 0 ? "" : "\r" + std::string(torn - 1, 'x');  // a lone CR is no line end
    std::ofstream(Door() / "VORLI.LOG", std::ios::binary) << lines + tornLine;
    std::string out;
    ASSERT_EQ(Run({"backup", (dir_ / "bbs").string(), (dir_ / "copy").string()}, out), 0);
    EXPECT_TRUE(Slurp(dir_ / "copy/VORLI.DAT") == records) << "torn " << torn;
    EXPECT_TRUE(Slurp(dir_ / "copy/VORLI.LOG") == lines) << "torn " << torn;
    EXPECT_EQ(out, "VORLI.DAT: " + std::to_string(records.size() / 34) + " accounts, VORLI.LOG: " +
                       std::to_string(lines.size()) + " bytes, copied to " + (dir_ / "copy").string() + "\n");
  }
}

TEST_F(AccountsTest, TheLogFilteredByDateAndNameWithItsSummary) {
  const std::string lines =
      "2026-12-20T10:00:00\t1\tALICE SMITH\tnew\t1\tALICE SMITH\t\t0\t0\t\t\r\n"
      "2026-12-20T10:01:00\t1\tALICE SMITH\tdeposit\t1\tALICE SMITH\t10\t0\t10\t60\t50\r\n"
      "2026-12-21T09:00:00\t2\tBOB JONES\tdeposit\t2\tBOB JONES\t4\t0\t4\t45\t41\r\n"
      "2026-12-22T09:30:00\t1\tALICE SMITH\twithdrawal\t1\tALICE SMITH\t3\t10\t7\t60\t63\r\n";
  std::ofstream(Door() / "VORLI.LOG", std::ios::binary) << lines;
  std::string all, since, alice;
  EXPECT_EQ(Run({"log", (dir_ / "bbs").string()}, all), 0);
  EXPECT_EQ(all.substr(all.find("\nname")),
            "\nname\tdeposited\twithdrawn\tbalance\nALICE SMITH\t10\t3\t7\nBOB JONES\t4\t0\t4\n");
  EXPECT_EQ(Run({"log", "--since", "2026-12-21", (dir_ / "bbs").string()}, since), 0);
  EXPECT_EQ(since.find("2026-12-20"), std::string::npos);
  EXPECT_NE(since.find("2026-12-22T09:30:00\t1\tALICE SMITH\twithdrawal"), std::string::npos);
  EXPECT_EQ(Run({"log", "--name", "alice smith", (dir_ / "bbs").string()}, alice), 0);
  EXPECT_EQ(alice.find("BOB"), std::string::npos);
  EXPECT_NE(alice.find("ALICE SMITH\t10\t3\t7\n"), std::string::npos) << alice;
}

TEST(AccountsCommandLineTest, WrongCommandLinesAreUsageErrors) {
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"show", "dir"},
      {"list"},
      {"list", "a", "b"},
      {"list", "--xml", "dir"},
      {"purge", "--csv", "dir"},
      {"backup", "dir"},
      {"log", "--since", "yesterday", "dir"},
      {"log", "--name"},
  };
  for (const auto& args : wrong) EXPECT_THROW(node::host::ParseAccountsCommand(args), node::host::UsageError);
  const AccountsRequest r = node::host::ParseAccountsCommand({"backup", "d", "e"});
  EXPECT_EQ(r.dir, "d");
  EXPECT_EQ(r.destination, "e");
}

}  // namespace
