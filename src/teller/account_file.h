// The account file VORLI.DAT: one 34-byte record per caller who ever used the
// teller, the record operations, the caller's account look-up, and its messages.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "caller/caller_state.h"
#include "common/account_record.h"

namespace teller {

using caller::ShortDate;

// The record's layout and its locks: common/account_record.h.
namespace account = common::account;
constexpr uint16_t kAccountRecordSize = account::kRecordSize;
using AccountRecord = account::Record;

// The numbered messages.
namespace accounterr {
constexpr int kCreate = 1;
constexpr int kWrite = 2;
constexpr int kNoRecord = 3;
constexpr int kRead = 4;
}  // namespace accounterr

// The account file as this run has it open, reset whole by ResetAccountFile.
struct AccountFileState {
  uint16_t AccountCount = 0;  // records in the file, as last counted
  AccountRecord CurrentAccount{};
  uint16_t CallerAccountNumber = 0;  // from 1; 0 until the caller's account is found
  uint16_t Handle = 0;
  bool Open = false;
};
extern AccountFileState AccountFile;

void ResetAccountFile();
void OpenAccountFile(const std::string& name);
void ReadAccount(uint16_t n, AccountRecord& record);
// Record n as stored, without the day's reset of WithdrawnToday.
void ReadStoredAccount(uint16_t n, AccountRecord& record);
// What was withdrawn on another day than today counts as nothing today.
void ForgetOtherDaysWithdrawals(AccountRecord& record);
// Writes record n in place; answers 0, the DOS code, or 0xFFFF for a short write.
uint16_t WriteAccountOrAnswer(uint16_t n, const AccountRecord& record);
// The stop a failed write of WriteAccountOrAnswer's makes: the run-time error, or
// "Error writing to VORLI.DAT." for a short write.
[[noreturn]] void ReportAccountWriteError(uint16_t code);
// The lock on record n, the one every change of that record is made under; taken
// once a tick for about a minute, then the door stops as for a failed write.
void LockAccount(uint16_t n);
void UnlockAccount(uint16_t n);
void WriteAccount(uint16_t n, const AccountRecord& record);
void DeleteAccount(uint16_t n);
// `name` upper-cased, as every stored name is compared.
void FindOrCreateAccount(const std::string& name);
// The records of one pass over the file, read many at a time: a look-up over the
// whole file costs a few reads instead of a seek and a read per record.
class AccountScan {
 public:
  // Record n (1 .. AccountCount) as stored; inline, as a scan asks once per record.
  const uint8_t* At(uint16_t n) {
    if (n < first_ || n - first_ >= held_) Load(n);
    return block_.data() + size_t{static_cast<uint16_t>(n - first_)} * kAccountRecordSize;
  }

 private:
  static constexpr uint16_t kScanRecords = 65535 / kAccountRecordSize;  // what one DOS read carries
  void Load(uint16_t n);
  std::vector<uint8_t> block_;
  uint16_t first_ = 0;  // the record number of the block's first record
  uint16_t held_ = 0;
};

// Record n of a scan with the day's reset and its name upper-cased in the buffer,
// as the look-ups compare names; answers that name.
std::string ReadAccountForMatch(AccountScan& scan, uint16_t n, AccountRecord& record);
// The maintenance search: the number of the first account from record `from` on that
// is not deleted and whose name, upper-cased, begins with `prefix` (upper-cased), read
// into `record` as ReadAccountForMatch reads it; 0 when none is left.
uint16_t FindAccountBeginningWith(AccountScan& scan, uint16_t from, const std::string& prefix, AccountRecord& record);
void AccountError(int number, bool stop);

// Field access on an account record.
std::string AccountName(const AccountRecord& r);
void SetAccountName(AccountRecord& r, const std::string& name);
int16_t Balance(const AccountRecord& r);
void SetBalance(AccountRecord& r, int16_t minutes);
int16_t WithdrawnToday(const AccountRecord& r);
void SetWithdrawnToday(AccountRecord& r, int16_t minutes);
ShortDate LastWithdrawal(const AccountRecord& r);
void SetLastWithdrawal(AccountRecord& r, ShortDate date);
// The stored name upper-cased, as the look-ups find it.
void UpCaseAccountName(AccountRecord& r);
bool Deleted(const AccountRecord& r);

}  // namespace teller
