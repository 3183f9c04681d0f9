// VORLI.DAT: flat 34-byte records, read and written whole; the caller's account
// found by name, revived or appended.
#include "teller/account_file.h"

#include <algorithm>

#include "bbs/config.h"
#include "bbs/shared_file.h"
#include "caller/caller_state.h"
#include "common/record_fields.h"
#include "common/text.h"
#include "drivers/multitasker.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/stops.h"
#include "teller/journal.h"
#include "teller/transaction_log.h"

namespace teller {

AccountFileState AccountFile;

namespace {

constexpr uint16_t kMaxAccounts = 65535;
constexpr int kFullExitCode = 2;
constexpr uint16_t kShortWrite = 0xFFFF;  // WriteAccountOrAnswer: fewer bytes written than asked
constexpr uint16_t kLockTicks = 1200;     // how long a lock held by another node is waited for: about a minute
constexpr int kLockTries = 1200;          // of a lock that fails otherwise, one tick apart

const char* const kMessages[] = {
    "",
    "Error creating VORLI.DAT.",
    "Error writing to VORLI.DAT.",
    "Unable to erase - Record does not exist.",
    "Error reading Record from VORLI.DAT.",
    "Error erasing Record from VORLI.DAT.",
};

uint32_t PositionOf(uint16_t n) { return (uint32_t{n} - 1) * kAccountRecordSize; }

void SeekOrStop(uint32_t position) {
  uint32_t at = 0;
  if (const uint16_t code =
          pc::dos::Seek(AccountFile.Handle, static_cast<int32_t>(position), pc::SeekOrigin::kStart, at))
    pc::RunError(code);
}

uint16_t CountOnDisk() {
  uint32_t size = 0;
  if (const uint16_t code = pc::dos::FileSize(AccountFile.Handle, size)) pc::RunError(code);
  return static_cast<uint16_t>(std::min<uint32_t>(size / kAccountRecordSize, kMaxAccounts));
}

void WriteRecordAt(uint16_t n, const AccountRecord& record) {
  if (const uint16_t code = WriteAccountOrAnswer(n, record)) ReportAccountWriteError(code);
}

// A lock another node holds is waited for, in turn with the other nodes waiting,
// for about a minute; a lock that never frees is a failed write. A lock that fails
// otherwise is tried again once a tick, as long.
void LockRegionOrStop(uint32_t offset) {
  for (int tries = 1;; ++tries) {
    const uint16_t code = pc::dos::LockRegionWaiting(AccountFile.Handle, offset, 1, kLockTicks);
    if (code == 0) return;
    if (code == pc::doserr::kLockViolation || tries == kLockTries) AccountError(accounterr::kWrite, true);
    drivers::TickDelay(1);
  }
}

void CloseAccountFileAtExit() {
  if (AccountFile.Open) pc::dos::Close(AccountFile.Handle);  // its locks go with it
  AccountFile.Open = false;
}

void LockForAppend() { LockRegionOrStop(account::kAppendLockOffset); }

void UnlockAfterAppend() { pc::dos::UnlockRegion(AccountFile.Handle, account::kAppendLockOffset, 1); }

// Another node may have appended since this one counted: the record goes after
// whatever the file holds now, under the lock. Answers its number.
uint16_t AppendAccount(const AccountRecord& record) {
  LockForAppend();
  const uint16_t count = CountOnDisk();
  if (count == kMaxAccounts) {
    UnlockAfterAppend();
    pc::crt::WriteLn("VORLI.DAT is full.");
    pc::Halt(kFullExitCode);
  }
  const uint16_t n = static_cast<uint16_t>(count + 1);
  WriteRecordAt(n, record);
  UnlockAfterAppend();
  AccountFile.AccountCount = n;
  return n;
}

bool SameDay(const ShortDate& a, const ShortDate& b) { return a == b; }

}  // namespace

std::string AccountName(const AccountRecord& r) { return common::GetText(r.data(), account::Name, account::kNameMax); }
void SetAccountName(AccountRecord& r, const std::string& name) {
  common::SetText(r.data(), account::Name, name, account::kNameMax);
}
int16_t Balance(const AccountRecord& r) { return common::GetInt16(r.data(), account::Balance); }
void SetBalance(AccountRecord& r, int16_t minutes) { common::SetInt16(r.data(), account::Balance, minutes); }
int16_t WithdrawnToday(const AccountRecord& r) { return common::GetInt16(r.data(), account::WithdrawnToday); }
void SetWithdrawnToday(AccountRecord& r, int16_t minutes) {
  common::SetInt16(r.data(), account::WithdrawnToday, minutes);
}
ShortDate LastWithdrawal(const AccountRecord& r) {
  return ShortDate{r[account::LastWithdrawal], r[account::LastWithdrawal + 1], r[account::LastWithdrawal + 2]};
}
void SetLastWithdrawal(AccountRecord& r, ShortDate date) {
  for (size_t i = 0; i < date.size(); ++i) r[account::LastWithdrawal + i] = date[i];
}
void UpCaseAccountName(AccountRecord& r) {
  std::string name = AccountName(r);
  common::UpCaseText(name);
  SetAccountName(r, name);
}
bool Deleted(const AccountRecord& r) { return r[account::Deleted] != 0; }

void ResetAccountFile() { AccountFile = {}; }

void OpenAccountFile(const std::string& name) {
  // A file another node creates at the same moment is opened, never emptied.
  uint16_t code = pc::dos::Open(name, bbs::BbsFiles.SharedOpenMode, AccountFile.Handle);
  if (code == pc::doserr::kFileNotFound) code = pc::dos::CreateNew(name, AccountFile.Handle);
  if (code == pc::doserr::kFileExists) code = pc::dos::Open(name, bbs::BbsFiles.SharedOpenMode, AccountFile.Handle);
  if (code != 0) AccountError(accounterr::kCreate, true);
  AccountFile.Open = true;
  pc::InstallExitStep(CloseAccountFileAtExit);
  pc::crt::ClrScr();
  AccountFile.AccountCount = CountOnDisk();
}

void ReadStoredAccount(uint16_t n, AccountRecord& record) {
  SeekOrStop(PositionOf(n));
  uint16_t done = 0;
  if (const uint16_t code = pc::dos::Read(AccountFile.Handle, record.data(), kAccountRecordSize, done))
    pc::RunError(code);
  if (done < kAccountRecordSize) AccountError(accounterr::kRead, true);
}

uint16_t WriteAccountOrAnswer(uint16_t n, const AccountRecord& record) {
  uint32_t at = 0;
  if (const uint16_t code =
          pc::dos::Seek(AccountFile.Handle, static_cast<int32_t>(PositionOf(n)), pc::SeekOrigin::kStart, at))
    return code;
  uint16_t done = 0;
  if (const uint16_t code = pc::dos::Write(AccountFile.Handle, record.data(), kAccountRecordSize, done)) return code;
  return done < kAccountRecordSize ? kShortWrite : 0;
}

void ReportAccountWriteError(uint16_t code) {
  if (code == kShortWrite) AccountError(accounterr::kWrite, true);
  pc::RunError(code);
}

void ForgetOtherDaysWithdrawals(AccountRecord& record) {
  if (!SameDay(LastWithdrawal(record), caller::Caller.Today)) SetWithdrawnToday(record, 0);
}

void LockAccount(uint16_t n) { LockRegionOrStop(account::RecordLockOffset(n)); }
void UnlockAccount(uint16_t n) { pc::dos::UnlockRegion(AccountFile.Handle, account::RecordLockOffset(n), 1); }

void ReadAccount(uint16_t n, AccountRecord& record) {
  if (n == 0 || n > AccountFile.AccountCount) {
    AccountError(accounterr::kNoRecord, false);
    return;
  }
  ReadStoredAccount(n, record);
  ForgetOtherDaysWithdrawals(record);
}

void WriteAccount(uint16_t n, const AccountRecord& record) {
  if (n > AccountFile.AccountCount) {  // past the end: appended, never leaving a gap
    AppendAccount(record);
    return;
  }
  WriteRecordAt(n, record);
}

void DeleteAccount(uint16_t n) {
  if (n == 0 || n > AccountFile.AccountCount) {
    AccountError(accounterr::kNoRecord, false);
    return;
  }
  AccountRecord before{};
  const AccountRecord after = ChangeAccount(n, [&](AccountRecord& r) {
    before = r;
    r[account::Deleted] = 1;
  });
  LogChange(AccountChange(LogEvent::kDelete, n, AccountName(after), Balance(before), Balance(after)),
            caller::Caller.UserName);
}

// A deleted account of the caller's comes back empty, changed under its lock as
// the file holds it then.
void Revive(uint16_t n) {
  int16_t balanceBefore = 0;
  AccountFile.CurrentAccount = ChangeAccount(n, [&](AccountRecord& r) {
    balanceBefore = Balance(r);
    UpCaseAccountName(r);
    r[account::Deleted] = 0;
    SetBalance(r, 0);
  });
  const AccountRecord& r = AccountFile.CurrentAccount;
  LogChange(AccountChange(LogEvent::kRevived, n, AccountName(r), balanceBefore, Balance(r)), AccountName(r));
}

// As many records from n on as one read carries; a short read keeps the whole
// records that came, and a record past them is the read error it always was.
void AccountScan::Load(uint16_t n) {
  const auto wanted =
      static_cast<uint16_t>(std::min<uint32_t>(kScanRecords, uint32_t{AccountFile.AccountCount} - n + 1));
  block_.resize(size_t{wanted} * kAccountRecordSize);
  SeekOrStop(PositionOf(n));
  uint16_t done = 0;
  if (const uint16_t code =
          pc::dos::Read(AccountFile.Handle, block_.data(), static_cast<uint16_t>(block_.size()), done))
    pc::RunError(code);
  first_ = n;
  held_ = static_cast<uint16_t>(done / kAccountRecordSize);
  if (held_ == 0) AccountError(accounterr::kRead, true);
}

std::string ReadAccountForMatch(AccountScan& scan, uint16_t n, AccountRecord& record) {
  const uint8_t* stored = scan.At(n);
  std::copy_n(stored, kAccountRecordSize, record.begin());
  ForgetOtherDaysWithdrawals(record);
  UpCaseAccountName(record);
  return AccountName(record);
}

namespace {

// Whether a stored record's name, upper-cased, begins with `prefix` (already
// upper-cased), or with `whole` is all of it.
inline bool UpperCasedNameBegins(const uint8_t* record, const std::string& prefix, bool whole) {
  const size_t length = std::min<size_t>(record[account::Name], account::kNameMax);
  if (length < prefix.size() || (whole && length != prefix.size())) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (common::UpCaseChar(static_cast<char>(record[account::Name + 1 + i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// Each record is judged as it lies in the scan; only the one found is copied out.
uint16_t FindAccountBeginningWith(AccountScan& scan, uint16_t from, const std::string& prefix, AccountRecord& record) {
  const uint16_t count = AccountFile.AccountCount;
  for (uint16_t i = from; i <= count && i != 0; ++i) {
    const uint8_t* stored = scan.At(i);
    if (!UpperCasedNameBegins(stored, prefix, false) || stored[account::Deleted] != 0) continue;
    ReadAccountForMatch(scan, i, record);
    return i;
  }
  return 0;
}

void FindOrCreateAccount(const std::string& name) {
  AccountFile.CallerAccountNumber = 0;
  const uint16_t count = AccountFile.AccountCount;
  AccountScan scan;
  for (uint16_t i = 1; i <= count && i != 0; ++i) {
    const uint8_t* stored = scan.At(i);
    // The whole name must match: part of a name would hand over another caller's account.
    if (name.empty() || !UpperCasedNameBegins(stored, name, true)) continue;
    AccountFile.CallerAccountNumber = i;
    if (stored[account::Deleted] != 0) {
      Revive(i);
      return;
    }
  }
  if (AccountFile.CallerAccountNumber != 0) {
    pc::crt::ClrScr();
    ReadAccount(AccountFile.CallerAccountNumber, AccountFile.CurrentAccount);
    return;
  }
  AccountFile.CurrentAccount.fill(0);
  SetAccountName(AccountFile.CurrentAccount, name);
  AccountFile.CallerAccountNumber = AppendAccount(AccountFile.CurrentAccount);
  LogChange(AccountChange(LogEvent::kNew, AccountFile.CallerAccountNumber, name, 0, 0), name);
}

void AccountError(int number, bool stop) {
  pc::crt::WriteLn(kMessages[number]);
  if (stop) pc::Halt(number);
}

}  // namespace teller
