// VORLI.DAT: opening, record reads with the daily reset, writes and appends, the
// caller's account look-up, the numbered messages, and several nodes appending at once.
#include "teller/account_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bbs/config.h"
#include "bbs/shared_file.h"
#include "caller/caller_state.h"
#include "common/text.h"
#include "node/sample_bbs.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/filesystem.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"

namespace {

using pc::Fault;
using pc::FileOp;
using teller::AccountRecord;

constexpr const char* kFile = "VORLI.DAT";
constexpr size_t kSize = teller::kAccountRecordSize;
constexpr caller::ShortDate kToday{24, 5, 17};
constexpr caller::ShortDate kNoDate{0, 0, 0};
constexpr uint16_t kMaxAccounts = 65535;
constexpr const char* kNoRecord = "Unable to erase - Record does not exist.";

// One record as it lies in the file.
std::string RecordBytes(const std::string& name, int16_t balance, caller::ShortDate last = kNoDate,
                        int16_t withdrawn = 0, bool deleted = false) {
  const sample::Bytes r = sample::AccountRecordBytes(name, balance, last, withdrawn, deleted);
  return std::string(r.begin(), r.end());
}

std::string Joined(const std::vector<std::string>& records) {
  std::string bytes;
  for (const std::string& r : records) bytes += r;
  return bytes;
}

std::string BytesOf(const AccountRecord& r) { return std::string(r.begin(), r.end()); }

// The account layer of one node, as start-up leaves it before the file is opened.
void StartNode() {
  bbs::InitBbsFiles();  // the shared open mode
  caller::Caller = caller::CallerState{};
  caller::Caller.Today = kToday;
  teller::ResetAccountFile();
}

class AccountFileTest : public vorli_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    StartNode();
  }
  void WriteRecords(const std::vector<std::string>& records) { WriteFile(kFile, Joined(records)); }
  static void Open() { teller::OpenAccountFile(kFile); }
  // The caller's account number after the look-up of `name`.
  static uint16_t Find(std::string name) {
    common::UpCaseText(name);  // as the door does before the look-up
    teller::FindOrCreateAccount(name);
    return teller::AccountFile.CallerAccountNumber;
  }
  std::string Dat() const { return ReadFile(kFile); }
  std::string RecordOnDisk(size_t n) const { return Dat().substr((n - 1) * kSize, kSize); }
  // Calls of the door's file services go through a fault-injecting wrapper from now on.
  pc::FaultyFileSystem& Faults() {
    host_ = pc::MakeHostFileSystem();
    faults_ = std::make_unique<pc::FaultyFileSystem>(*host_);
    pc::dos::SetFileSystem(faults_.get());
    return *faults_;
  }

 private:
  std::unique_ptr<pc::FileSystem> host_;
  std::unique_ptr<pc::FaultyFileSystem> faults_;
};

// --- Opening ---

TEST_F(AccountFileTest, MissingOrEmptyFileGivesTheCallerRecordOne) {
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "empty file" : "no file");
    std::filesystem::remove(dir_ / kFile);
    if (exists) WriteFile(kFile, "");
    teller::ResetAccountFile();
    pc::crt::Write("left over");
    Open();
    EXPECT_TRUE(vorli_test::BlankFrom(0));  // the screen is cleared
    EXPECT_EQ(teller::AccountFile.AccountCount, 0);
    EXPECT_EQ(Find("alice"), 1);
    EXPECT_EQ(Dat(), RecordBytes("ALICE", 0));
    EXPECT_EQ(teller::AccountFile.AccountCount, 1);
    pc::StartMachine(pc::LocalConsole::kNone);  // closes the file for the next round
  }
}

TEST_F(AccountFileTest, PartialRecordIsNotCountedAndIsOverwritten) {
  WriteFile(kFile, RecordBytes("BOB", 5) + "123456");  // 40 bytes
  Open();
  EXPECT_EQ(teller::AccountFile.AccountCount, 1);
  EXPECT_EQ(Find("carol"), 2);
  EXPECT_EQ(Dat(), RecordBytes("BOB", 5) + RecordBytes("CAROL", 0));  // bytes 34 to 67
}

struct OpenFailure {
  const char* name;
  uint16_t openCode;
};

class OpenFailureTest : public AccountFileTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, StopsWithErrorCreating) {
  const std::string existing = RecordBytes("BOB", 5);
  if (GetParam().openCode != pc::doserr::kFileNotFound) WriteFile(kFile, existing);
  pc::FaultyFileSystem& faults = Faults();
  faults.Inject(Fault{FileOp::kOpen, GetParam().openCode});
  faults.Inject(Fault{FileOp::kCreateNew, pc::doserr::kAccessDenied});
  EXPECT_EQ(ExitCodeOf(Open), 1);
  EXPECT_EQ(vorli_test::ScreenLines(1), "Error creating VORLI.DAT.\n");
  EXPECT_EQ(faults.Calls(FileOp::kCreate), 0);  // never created with truncation
  if (GetParam().openCode != pc::doserr::kFileNotFound) {
    EXPECT_EQ(faults.Calls(FileOp::kCreateNew), 0);  // an existing file is never created anew
    EXPECT_EQ(Dat(), existing);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, OpenFailureTest,
                         ::testing::Values(OpenFailure{"NotFoundAndNotCreated", pc::doserr::kFileNotFound},
                                           OpenFailure{"AccessDenied", pc::doserr::kAccessDenied},
                                           OpenFailure{"SharingViolation", pc::doserr::kSharingViolation}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- The caller's account ---

struct LookupCase {
  const char* name;
  std::vector<std::string> before;
  std::string caller;
  uint16_t number;
  std::vector<std::string> after;
};

class LookupTest : public AccountFileTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupTest, FindsRevivesOrCreates) {
  const LookupCase& c = GetParam();
  WriteRecords(c.before);
  Open();
  EXPECT_EQ(Find(c.caller), c.number);
  EXPECT_EQ(Dat(), Joined(c.after));
  EXPECT_EQ(teller::AccountFile.AccountCount, c.after.size());
  EXPECT_EQ(BytesOf(teller::AccountFile.CurrentAccount), RecordOnDisk(c.number));
}

const caller::ShortDate kLastYear{23, 5, 17};

const LookupCase kLookups[] = {
    {"EmptyNameMatchesNoneAndAppends", {RecordBytes("JOE", 1)}, "", 2, {RecordBytes("JOE", 1), RecordBytes("", 0)}},
    {"PartOfANameIsNoMatch",
     {RecordBytes("JOHN SMITH", 10), RecordBytes("JOE", 20)},
     "jo",
     3,
     {RecordBytes("JOHN SMITH", 10), RecordBytes("JOE", 20), RecordBytes("JO", 0)}},
    {"SurnameIsNoMatch",
     {RecordBytes("JOHN SMITH", 10)},
     "Smith",
     2,
     {RecordBytes("JOHN SMITH", 10), RecordBytes("SMITH", 0)}},
    {"ShorterStoredNameIsNoMatch",
     {RecordBytes("JOHN", 10)},
     "John Smith",
     2,
     {RecordBytes("JOHN", 10), RecordBytes("JOHN SMITH", 0)}},
    {"LastMatchWins",
     {RecordBytes("JOHN", 5), RecordBytes("JOE", 1), RecordBytes("JOHN", 9)},
     "john",
     3,
     {RecordBytes("JOHN", 5), RecordBytes("JOE", 1), RecordBytes("JOHN", 9)}},
    {"CaseBlindMatchKeepsTheStoredCase",
     {RecordBytes("john smith", 12)},
     "John Smith",
     1,
     {RecordBytes("john smith", 12)}},
    {"DeletedMatchIsRevivedAndEndsTheScan",
     {RecordBytes("JOHN", 7), RecordBytes("john", 50, kLastYear, 30, true), RecordBytes("JOHN", 9)},
     "John",
     2,
     // name upper-cased, balance 0, the date as read, the withdrawal after the daily reset
     {RecordBytes("JOHN", 7), RecordBytes("JOHN", 0, kLastYear, 0), RecordBytes("JOHN", 9)}},
    {"NewAccountStartsWithNothingWithdrawn",
     {RecordBytes("ANN", 40, kToday, 20)},
     "ben",
     2,
     {RecordBytes("ANN", 40, kToday, 20), RecordBytes("BEN", 0)}},
    {"FullLengthName", {}, "abcdefghijklmnopqrstuvwxy", 1, {RecordBytes("ABCDEFGHIJKLMNOPQRSTUVWXY", 0)}},
};

INSTANTIATE_TEST_SUITE_P(Table, LookupTest, ::testing::ValuesIn(kLookups),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(AccountFileTest, LookupComparesWithTheStoredNameUpperCased) {
  WriteRecords({RecordBytes("john smith", 12)});
  Open();
  teller::FindOrCreateAccount("JOHN SMITH");
  EXPECT_EQ(teller::AccountFile.CallerAccountNumber, 1);
  EXPECT_EQ(RecordOnDisk(1), RecordBytes("john smith", 12)) << "the stored name is left as it is";
  EXPECT_EQ(teller::AccountName(teller::AccountFile.CurrentAccount), "john smith");
}

TEST_F(AccountFileTest, TodaysWithdrawalIsKeptForTheCallersAccount) {
  WriteRecords({RecordBytes("ANN", 40, kToday, 20), RecordBytes("BEN", 10, kLastYear, 20)});
  Open();
  EXPECT_EQ(Find("ann"), 1);
  EXPECT_EQ(teller::WithdrawnToday(teller::AccountFile.CurrentAccount), 20);
  EXPECT_EQ(Find("ben"), 2);
  EXPECT_EQ(teller::WithdrawnToday(teller::AccountFile.CurrentAccount), 0);
  EXPECT_EQ(RecordOnDisk(2), RecordBytes("BEN", 10, kLastYear, 20));  // only the copy in memory
}

// --- The maintenance search by the beginning of a name ---

struct PrefixCase {
  const char* name;
  std::vector<std::string> records;
  std::string prefix;  // upper-cased, as the menu passes it
  uint16_t from;
  uint16_t found;
  std::string record;  // what the buffer holds when one is found
};

class PrefixSearchTest : public AccountFileTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(PrefixSearchTest, FindsTheFirstLiveAccountBeginningWithTheText) {
  const PrefixCase& c = GetParam();
  WriteRecords(c.records);
  Open();
  teller::AccountScan scan;
  AccountRecord record;
  record.fill(0xAB);
  EXPECT_EQ(teller::FindAccountBeginningWith(scan, c.from, c.prefix, record), c.found);
  if (c.found != 0) {
    EXPECT_EQ(BytesOf(record), c.record);
  }
  EXPECT_EQ(Dat(), Joined(c.records)) << "the search writes nothing";
}

const PrefixCase kPrefixes[] = {
    {"BeginningOfALaterName",
     {RecordBytes("ALICE", 1), RecordBytes("JOHN SMITH", 2)},
     "JOHN",
     1,
     2,
     RecordBytes("JOHN SMITH", 2)},
    {"WholeNameMatches", {RecordBytes("JOHN", 3)}, "JOHN", 1, 1, RecordBytes("JOHN", 3)},
    {"CaseBlindWithTheNameUpperCasedInTheBuffer",
     {RecordBytes("john smith", 12)},
     "JOHN S",
     1,
     1,
     RecordBytes("JOHN SMITH", 12)},
    {"TheDaysResetInTheBuffer",
     {RecordBytes("ANN", 40, kLastYear, 20)},
     "A",
     1,
     1,
     RecordBytes("ANN", 40, kLastYear, 0)},
    {"DeletedAccountIsPassedOver",
     {RecordBytes("JOHN", 7, kNoDate, 0, true), RecordBytes("JOHNNY", 9)},
     "JOHN",
     1,
     2,
     RecordBytes("JOHNNY", 9)},
    {"TextLongerThanTheNameIsNoMatch", {RecordBytes("JO", 1)}, "JOHN", 1, 0, ""},
    {"MiddleOfANameIsNoMatch", {RecordBytes("JOHN SMITH", 1)}, "SMITH", 1, 0, ""},
    {"EmptyTextFindsTheFirstLiveAccount",
     {RecordBytes("ZED", 1, kNoDate, 0, true), RecordBytes("BOB", 2)},
     "",
     1,
     2,
     RecordBytes("BOB", 2)},
    {"StartsAtTheRecordGiven", {RecordBytes("JOHN", 1), RecordBytes("JOHN", 2)}, "JOHN", 2, 2, RecordBytes("JOHN", 2)},
    {"NoneLeftAfterTheLast", {RecordBytes("JOHN", 1)}, "JOHN", 2, 0, ""},
    {"EmptyFile", {}, "", 1, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, PrefixSearchTest, ::testing::ValuesIn(kPrefixes),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A file of several blocks: every account is found where it lies, the last one too.
TEST_F(AccountFileTest, PrefixSearchGoesOnAcrossTheScansBlocks) {
  constexpr uint16_t kCount = 5000;  // one read carries 1927 records
  std::vector<std::string> records(kCount, RecordBytes("OTHER", 0));
  for (const uint16_t n : {uint16_t{1927}, uint16_t{1928}, uint16_t{4000}, kCount})
    records[n - 1u] = RecordBytes("WANTED " + std::to_string(n), 0);
  WriteRecords(records);
  Open();
  teller::AccountScan scan;
  AccountRecord record{};
  std::vector<uint16_t> found;
  for (uint16_t i = 1; (i = teller::FindAccountBeginningWith(scan, i, "WANTED", record)) != 0; ++i) {
    found.push_back(i);
    EXPECT_EQ(teller::AccountName(record), "WANTED " + std::to_string(i));
  }
  EXPECT_EQ(found, (std::vector<uint16_t>{1927, 1928, 4000, kCount}));
}

// --- Reading and the daily reset ---

struct ResetCase {
  const char* name;
  caller::ShortDate last;
  caller::ShortDate today;
  int16_t withdrawn;
};

class DailyResetTest : public AccountFileTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(DailyResetTest, OnlyTheSameDayKeepsTheWithdrawal) {
  constexpr int16_t kWithdrawn = 25;
  const std::string stored = RecordBytes("ANN", 40, GetParam().last, kWithdrawn);
  WriteRecords({stored});
  caller::Caller.Today = GetParam().today;
  Open();
  AccountRecord record{};
  teller::ReadAccount(1, record);
  EXPECT_EQ(teller::WithdrawnToday(record), GetParam().withdrawn);
  EXPECT_EQ(teller::Balance(record), 40);
  EXPECT_EQ(Dat(), stored);
}

INSTANTIATE_TEST_SUITE_P(Dates, DailyResetTest,
                         ::testing::Values(ResetCase{"SameDay", {24, 5, 17}, {24, 5, 17}, 25},
                                           ResetCase{"CenturyTurn", {99, 12, 31}, {0, 1, 1}, 0},
                                           ResetCase{"NoWithdrawalYet", {0, 0, 0}, {24, 5, 17}, 0},
                                           ResetCase{"LaterDateCountsAlike", {24, 5, 18}, {24, 5, 17}, 0},
                                           ResetCase{"OtherMonth", {24, 4, 17}, {24, 5, 17}, 0},
                                           ResetCase{"OtherYear", {23, 5, 17}, {24, 5, 17}, 0}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(AccountFileTest, ReadOutsideTheFileLeavesTheBufferAndGoesOn) {
  WriteRecords({RecordBytes("ANN", 1), RecordBytes("BEN", 2)});
  Open();
  for (const uint16_t n : {uint16_t{0}, uint16_t{3}}) {
    AccountRecord record;
    record.fill(0xAB);
    const AccountRecord before = record;
    teller::ReadAccount(n, record);
    EXPECT_EQ(record, before) << "record " << n;
  }
  EXPECT_EQ(vorli_test::ScreenLines(3), std::string(kNoRecord) + "\n" + kNoRecord + "\n\n");
}

TEST_F(AccountFileTest, ShortReadStopsWithCodeFour) {
  WriteRecords({RecordBytes("ANN", 1), RecordBytes("BEN", 2)});
  Open();
  std::filesystem::resize_file(dir_ / kFile, kSize + 10);  // cut behind the door's back
  AccountRecord record{};
  EXPECT_EQ(ExitCodeOf([&] { teller::ReadAccount(2, record); }), 4);
  EXPECT_EQ(vorli_test::ScreenLines(1), "Error reading Record from VORLI.DAT.\n");
}

TEST_F(AccountFileTest, FailedReadIsTheRunTimeErrorStop) {
  WriteRecords({RecordBytes("ANN", 1)});
  Faults().Inject(Fault{FileOp::kRead, pc::doserr::kReadFault});
  Open();
  AccountRecord record{};
  EXPECT_EQ(ExitCodeOf([&] { teller::ReadAccount(1, record); }), pc::doserr::kReadFault);
  EXPECT_EQ(vorli_test::ScreenLines(1), "Runtime error 30\n");
}

// --- Writing, deleting, appending ---

TEST_F(AccountFileTest, WritePastTheEndAppendsWithoutAGap) {
  WriteRecords({RecordBytes("ANN", 1), RecordBytes("BEN", 2)});
  Open();
  AccountRecord record{};
  teller::SetAccountName(record, "CAROL");
  teller::SetBalance(record, 3);
  teller::WriteAccount(teller::AccountFile.AccountCount + 5, record);
  EXPECT_EQ(teller::AccountFile.AccountCount, 3);
  EXPECT_EQ(Dat(), Joined({RecordBytes("ANN", 1), RecordBytes("BEN", 2), RecordBytes("CAROL", 3)}));
}

TEST_F(AccountFileTest, OverwritingKeepsTheCountAndEveryRecordReads) {
  WriteRecords({RecordBytes("ANN", 1), RecordBytes("BEN", 2)});
  Open();
  AccountRecord record{};
  teller::ReadAccount(1, record);
  teller::SetBalance(record, 99);
  teller::WriteAccount(1, record);
  EXPECT_EQ(teller::AccountFile.AccountCount, 2);
  EXPECT_EQ(Dat(), RecordBytes("ANN", 99) + RecordBytes("BEN", 2));
  for (uint16_t n = 1; n <= teller::AccountFile.AccountCount; ++n) teller::ReadAccount(n, record);
  EXPECT_TRUE(vorli_test::BlankFrom(0));  // no message
}

TEST_F(AccountFileTest, DeleteMarksTheRecordAndKeepsItsFields) {
  WriteRecords({RecordBytes("ANN", 40, kToday, 20), RecordBytes("BEN", 2)});
  Open();
  teller::DeleteAccount(1);
  teller::DeleteAccount(3);  // none such: the message, nothing written
  EXPECT_EQ(Dat(), RecordBytes("ANN", 40, kToday, 20, true) + RecordBytes("BEN", 2));
  EXPECT_EQ(vorli_test::ScreenLines(1), std::string(kNoRecord) + "\n");
}

TEST_F(AccountFileTest, ShortWriteStopsWithCodeTwo) {
  WriteRecords({RecordBytes("ANN", 1)});
  Faults().Inject(Fault{FileOp::kWrite, 0, 10});
  Open();
  EXPECT_EQ(ExitCodeOf([] { Find("ben"); }), 2);
  EXPECT_EQ(vorli_test::ScreenLines(1), "Error writing to VORLI.DAT.\n");
}

TEST_F(AccountFileTest, AppendLandsBehindAnotherNodesAppend) {
  WriteRecords({RecordBytes("ANN", 1)});
  Open();
  WriteFile(kFile, RecordBytes("ANN", 1) + RecordBytes("OTHER", 7));  // another node appended since
  EXPECT_EQ(Find("new"), 3);
  EXPECT_EQ(teller::AccountFile.AccountCount, 3);
  AccountRecord record{};
  teller::SetAccountName(record, "LATER");
  teller::WriteAccount(teller::AccountFile.AccountCount + 1, record);
  EXPECT_EQ(Dat(),
            Joined({RecordBytes("ANN", 1), RecordBytes("OTHER", 7), RecordBytes("NEW", 0), RecordBytes("LATER", 0)}));

  // The append lock is given back: another handle can take it.
  uint16_t other = 0;
  ASSERT_EQ(pc::dos::Open(kFile, bbs::BbsFiles.SharedOpenMode, other), 0);
  EXPECT_EQ(pc::dos::LockRegion(other, 0x7FFFFFFF, 1), 0);
}

// A record's lock is the byte at 0x40000000 + n of VORLI.DAT, and only that byte,
// as every node and the account tools take it.
TEST_F(AccountFileTest, ARecordsLockIsItsByteFarPastTheRecords) {
  WriteRecords({RecordBytes("ANN", 1), RecordBytes("BEN", 2), RecordBytes("CY", 3)});
  Open();
  uint16_t other = 0;
  ASSERT_EQ(pc::dos::Open(kFile, bbs::BbsFiles.SharedOpenMode, other), 0);
  teller::LockAccount(2);
  EXPECT_NE(pc::dos::LockRegion(other, 0x40000002, 1), 0);
  EXPECT_EQ(pc::dos::LockRegion(other, 0x40000001, 1), 0);
  EXPECT_EQ(pc::dos::LockRegion(other, 0x40000003, 1), 0);
  EXPECT_EQ(pc::dos::LockRegion(other, kSize, kSize), 0);  // the record itself stays free
  teller::UnlockAccount(2);
  EXPECT_EQ(pc::dos::LockRegion(other, 0x40000002, 1), 0);
}

// --- Large files ---

// `count` records named X, the last one named `last`, written in one go.
std::string ManyRecords(size_t count, const std::string& last) {
  std::string bytes;
  bytes.reserve(count * kSize);
  const std::string filler = RecordBytes("X", 0);
  for (size_t i = 1; i < count; ++i) bytes += filler;
  return bytes + RecordBytes(last, 0);
}

TEST_F(AccountFileTest, PositionsReachPast64KiB) {
  constexpr size_t kCount = 2000;
  WriteFile(kFile, ManyRecords(kCount, "LAST"));
  Open();
  EXPECT_EQ(teller::AccountFile.AccountCount, kCount);
  EXPECT_EQ(Find("last"), kCount);
  EXPECT_EQ(Find("newbie"), kCount + 1);
  const std::string dat = Dat();
  ASSERT_EQ(dat.size(), (kCount + 1) * kSize);
  EXPECT_EQ(dat.substr(kCount * kSize), RecordBytes("NEWBIE", 0));
  EXPECT_EQ(dat.substr((kCount - 1) * kSize, kSize), RecordBytes("LAST", 0));
}

TEST_F(AccountFileTest, FullFileRefusesAnotherAccount) {
  WriteFile(kFile, ManyRecords(kMaxAccounts, "LAST"));
  Open();
  EXPECT_EQ(teller::AccountFile.AccountCount, kMaxAccounts);
  EXPECT_EQ(Find("last"), kMaxAccounts);
  pc::crt::ClrScr();
  EXPECT_EQ(ExitCodeOf([] { Find("newbie"); }), 2);
  EXPECT_EQ(vorli_test::ScreenLines(1), "VORLI.DAT is full.\n");
  EXPECT_EQ(std::filesystem::file_size(dir_ / kFile), kMaxAccounts * kSize);
}

// --- Messages ---

TEST_F(AccountFileTest, MessagesAndTheirExitCodes) {
  const char* const messages[] = {"Error creating VORLI.DAT.", "Error writing to VORLI.DAT.", kNoRecord,
                                  "Error reading Record from VORLI.DAT.", "Error erasing Record from VORLI.DAT."};
  for (int number = 1; number <= 5; ++number) {
    SCOPED_TRACE(number);
    const std::string line = std::string(messages[number - 1]) + "\n";
    pc::crt::ClrScr();
    teller::AccountError(number, false);  // returns
    EXPECT_EQ(vorli_test::ScreenLines(1), line);
    pc::crt::ClrScr();
    EXPECT_EQ(ExitCodeOf([=] { teller::AccountError(number, true); }), number);
    EXPECT_EQ(vorli_test::ScreenLines(1), line);
  }
}

// --- Several nodes at once ---

constexpr int kNodes = 8;
constexpr int kAccountsPerNode = 5;
constexpr int kPipeFailed = 100;

std::string NodeAccountName(int node, int k) { return "NODE " + std::to_string(node) + " CALLER " + std::to_string(k); }

// One node in a process of its own: opens the file (before the start, or after it
// when `openAtStart`), waits for the start, creates `accounts` accounts.
[[noreturn]] void RunNode(int node, int readyFd, int goFd, bool openAtStart = false, int accounts = kAccountsPerNode) {
  int code = 0;
  bool ready = false;
  char byte = 1;
  try {
    pc::StartMachine(pc::LocalConsole::kNone);
    StartNode();
    if (!openAtStart) teller::OpenAccountFile(kFile);
    ready = write(readyFd, &byte, 1) == 1;
    if (read(goFd, &byte, 1) != 0) _exit(kPipeFailed);  // the end of the pipe is the start signal
    if (openAtStart) teller::OpenAccountFile(kFile);
    for (int k = 1; k <= accounts; ++k) {
      std::string name = NodeAccountName(node, k);
      common::UpCaseText(name);
      teller::FindOrCreateAccount(name);
    }
  } catch (const pc::Halted& h) {
    code = h.code;
  }
  if (!ready && write(readyFd, &byte, 1) != 1) code = kPipeFailed;  // never leave the others waiting
  _exit(code);
}

// Forked nodes that start together once all are ready; each must end with 0.
void RunNodesAtOnce(int nodes, bool openAtStart, int accounts) {
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int node = 1; node <= nodes; ++node) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      close(go[1]);
      RunNode(node, ready[1], go[0], openAtStart, accounts);
    }
    children.push_back(pid);
  }
  close(ready[1]);
  close(go[0]);
  char byte;
  for (int node = 0; node < nodes; ++node) ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(go[1]);  // all are ready: go
  close(ready[0]);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

TEST_F(AccountFileTest, NodesCreatingAtOnceNeverShareARecord) {
  const std::vector<std::string> seed = {RecordBytes("ANN", 1), RecordBytes("BEN", 2), RecordBytes("CAROL", 3)};
  WriteRecords(seed);
  RunNodesAtOnce(kNodes, false, kAccountsPerNode);

  const std::string dat = Dat();
  constexpr size_t kTotal = 3 + kNodes * kAccountsPerNode;
  ASSERT_EQ(dat.size(), kTotal * kSize);
  EXPECT_EQ(dat.substr(0, 3 * kSize), Joined(seed));
  std::vector<std::string> names;
  for (size_t i = 3; i < kTotal; ++i) names.push_back(dat.substr(i * kSize + 1, static_cast<uint8_t>(dat[i * kSize])));
  std::vector<std::string> expected;
  for (int node = 1; node <= kNodes; ++node)
    for (int k = 1; k <= kAccountsPerNode; ++k) expected.push_back(NodeAccountName(node, k));
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);  // every account once, none lost
}

// Twelve callers starting at once on a door directory without VORLI.DAT: whoever
// creates the file, the others open it and nobody empties it.
TEST_F(AccountFileTest, NodesCreatingTheMissingFileAtOnceLoseNoAccount) {
  constexpr int kCallers = 12, kRounds = 20;  // with truncating creation, accounts go in every few rounds
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::filesystem::remove(dir_ / kFile);
    RunNodesAtOnce(kCallers, true, 1);
    lost += kCallers - static_cast<int>(Dat().size() / kSize);
  }
  std::printf("[ figures  ] %d rounds of %d callers creating VORLI.DAT: %d accounts lost\n", kRounds, kCallers, lost);
  EXPECT_EQ(lost, 0);
}

}  // namespace
