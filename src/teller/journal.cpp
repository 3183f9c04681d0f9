// The node's journal: written and committed before a change touches a record,
// deleted after the last; a failed write puts back what went before it, and the
// next start puts back what a killed run left.
#include "teller/journal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "bbs/config.h"
#include "bbs/shared_file.h"
#include "bbs/user_file.h"
#include "common/record_fields.h"
#include "drivers/resident_driver.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/stops.h"
#include "teller/remote_lines.h"
#include "teller/transaction_log.h"

namespace teller {
namespace {

// The journal, little-endian.
namespace jnl {
constexpr size_t Magic = 0;            // "VORLIJNL"
constexpr size_t Node = 8;             // 16 bits
constexpr size_t AccountNumber = 10;   // 16 bits
constexpr size_t AccountBefore = 12;   // 34 bytes
constexpr size_t AccountAfter = 46;    // 34 bytes
constexpr size_t CallerTimes = 80;     // 8 bits, 1 = the time fields change too
constexpr size_t UserNumber = 81;      // 32 bits
constexpr size_t TimeLeftBefore = 85;  // 16 bits, signed, each
constexpr size_t TimeLeftAfter = 87;
constexpr size_t CallTimeBefore = 89;
constexpr size_t CallTimeAfter = 91;
constexpr size_t Check = 93;  // 32 bits: FNV-1a of the bytes before it
constexpr size_t kSize = 97;
}  // namespace jnl

using JournalBytes = std::array<uint8_t, jnl::kSize>;
constexpr char kMagic[] = "VORLIJNL";

uint32_t CheckOf(const JournalBytes& b) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < jnl::Check; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}

JournalBytes Encode(const Change& c, uint16_t node) {
  JournalBytes b{};
  for (size_t i = 0; i < 8; ++i) b[jnl::Magic + i] = static_cast<uint8_t>(kMagic[i]);
  common::SetWord(b.data(), jnl::Node, node);
  common::SetWord(b.data(), jnl::AccountNumber, c.AccountNumber);
  std::copy(c.AccountBefore.begin(), c.AccountBefore.end(), b.begin() + jnl::AccountBefore);
  std::copy(c.AccountAfter.begin(), c.AccountAfter.end(), b.begin() + jnl::AccountAfter);
  b[jnl::CallerTimes] = c.CallerTimes ? 1 : 0;
  common::SetLong(b.data(), jnl::UserNumber, c.UserNumber);
  common::SetInt16(b.data(), jnl::TimeLeftBefore, c.TimeLeftBefore);
  common::SetInt16(b.data(), jnl::TimeLeftAfter, c.TimeLeftAfter);
  common::SetInt16(b.data(), jnl::CallTimeBefore, c.CallTimeBefore);
  common::SetInt16(b.data(), jnl::CallTimeAfter, c.CallTimeAfter);
  common::SetLong(b.data(), jnl::Check, CheckOf(b));
  return b;
}

// Nothing when the bytes are no whole journal of this node: a run killed while
// writing it had changed no record yet.
std::optional<Change> Decode(const JournalBytes& b, uint16_t node) {
  if (!std::equal(kMagic, kMagic + 8, b.begin()) || common::GetLong(b.data(), jnl::Check) != CheckOf(b) ||
      common::GetWord(b.data(), jnl::Node) != node)
    return std::nullopt;
  Change c;
  c.AccountNumber = common::GetWord(b.data(), jnl::AccountNumber);
  std::copy_n(b.begin() + jnl::AccountBefore, kAccountRecordSize, c.AccountBefore.begin());
  std::copy_n(b.begin() + jnl::AccountAfter, kAccountRecordSize, c.AccountAfter.begin());
  c.CallerTimes = b[jnl::CallerTimes] == 1;
  c.UserNumber = common::GetLong(b.data(), jnl::UserNumber);
  c.TimeLeftBefore = common::GetInt16(b.data(), jnl::TimeLeftBefore);
  c.TimeLeftAfter = common::GetInt16(b.data(), jnl::TimeLeftAfter);
  c.CallTimeBefore = common::GetInt16(b.data(), jnl::CallTimeBefore);
  c.CallTimeAfter = common::GetInt16(b.data(), jnl::CallTimeAfter);
  return c;
}

// Written, committed and closed, or nothing: answers whether the journal stands.
bool WriteJournal(const std::string& name, const JournalBytes& bytes) {
  uint16_t handle = 0;
  if (pc::dos::Create(name, handle) != 0) return false;
  uint16_t done = 0;
  const bool written =
      pc::dos::Write(handle, bytes.data(), jnl::kSize, done) == 0 && done == jnl::kSize && pc::dos::Commit(handle) == 0;
  const bool closed = pc::dos::Close(handle) == 0;
  if (written && closed) return true;
  pc::dos::Delete(name);
  return false;
}

// The three steps of a change, in the order they are written.
enum class Step { kAccount, kUser, kConfig };

uint8_t* UserRecord() { return bbs::UserFiles.UserRecord.data(); }
uint8_t* ConfigRecord() { return bbs::BbsFiles.ConfigRecord.data(); }

uint16_t WriteStep(Step step, const Change& c, bool after) {
  switch (step) {
    case Step::kAccount: return WriteAccountOrAnswer(c.AccountNumber, after ? c.AccountAfter : c.AccountBefore);
    case Step::kUser:
      common::SetInt16(UserRecord(), bbs::user::TimeLeft, after ? c.TimeLeftAfter : c.TimeLeftBefore);
      return bbs::WriteUserRecordOrAnswer(UserRecord(), c.UserNumber);
    case Step::kConfig:
      common::SetInt16(ConfigRecord(), bbs::cfg::CallTime, after ? c.CallTimeAfter : c.CallTimeBefore);
      return bbs::WriteConfigRecordOrAnswer();
  }
  return 0;
}

[[noreturn]] void ReportStep(Step step, uint16_t code) {
  switch (step) {
    case Step::kAccount: ReportAccountWriteError(code);
    case Step::kUser: bbs::ReportUserRecordWriteError(code);
    case Step::kConfig: pc::RunError(code);
  }
  pc::RunError(code);
}

void CommitFiles(bool callerTimes) {
  // What each file holds goes to the disk before the journal goes; a failure to
  // commit leaves the records written, and changes nothing the door reports.
  pc::dos::Commit(AccountFile.Handle);
  if (!callerTimes) return;
  pc::dos::Commit(bbs::UserFiles.UserFile.File.Handle);
  pc::dos::Commit(bbs::BbsFiles.Config.File.Handle);
}

// A journal that cannot be deleted is emptied instead: the next start then finds
// no whole journal, and never undoes the change that was done.
bool DropJournal(const std::string& name) {
  if (pc::dos::Delete(name) == 0) return true;
  uint16_t handle = 0;
  return pc::dos::Create(name, handle) == 0 && pc::dos::Close(handle) == 0;
}

}  // namespace

std::string JournalName(uint16_t node) {
  char name[16];
  std::snprintf(name, sizeof name, "VORL%04X.JNL", node);
  return name;
}

void CommitChange(const Change& change) {
  const uint16_t node = common::GetWord(ConfigRecord(), bbs::cfg::NodeNumber);
  const std::string journal = JournalName(node);
  pc::dos::KeepName(journal);  // found at start-up, or here the first time
  if (!WriteJournal(journal, Encode(change, node))) AccountError(accounterr::kWrite, true);  // nothing changed yet
  const Step steps[] = {Step::kAccount, Step::kUser, Step::kConfig};
  const size_t count = change.CallerTimes ? 3 : 1;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t code = WriteStep(steps[i], change, true);
    if (code == 0) continue;
    // Put back this step (a short write may have torn it) and every one before it.
    bool putBack = true;
    for (size_t j = i + 1; j-- > 0;) putBack = WriteStep(steps[j], change, false) == 0 && putBack;
    if (putBack) pc::dos::Delete(journal);  // else the next start finishes the job
    ReportStep(steps[i], code);
  }
  CommitFiles(change.CallerTimes);
  if (!DropJournal(journal)) AccountError(accounterr::kWrite, true);
}

AccountRecord ChangeAccount(uint16_t n, const std::function<void(AccountRecord&)>& change) {
  LockAccount(n);
  Change c;
  c.AccountNumber = n;
  ReadStoredAccount(n, c.AccountBefore);
  c.AccountAfter = c.AccountBefore;
  ForgetOtherDaysWithdrawals(c.AccountAfter);
  change(c.AccountAfter);
  CommitChange(c);
  UnlockAccount(n);
  return c.AccountAfter;
}

bool RecoverInterruptedChange(uint16_t node) {
  const std::string journal = JournalName(node);
  // Only this node's door makes and deletes its journal: its name on the host is
  // looked up once, here, not again for every change.
  pc::dos::KeepName(journal);
  uint16_t handle = 0;
  if (pc::dos::Open(journal, pc::openmode::kRead, handle) != 0) return false;
  JournalBytes bytes{};
  uint16_t done = 0;
  const uint16_t readCode = pc::dos::Read(handle, bytes.data(), jnl::kSize, done);
  pc::dos::Close(handle);
  const std::optional<Change> change = readCode == 0 && done == jnl::kSize ? Decode(bytes, node) : std::nullopt;
  if (!change) {
    pc::dos::Delete(journal);
    return false;
  }
  // Every record still as the interrupted run wrote it goes back; one changed
  // again since then is left as it is.
  const bool ownFile = !AccountFile.Open;
  if (ownFile) OpenAccountFile("VORLI.DAT");
  const uint16_t n = change->AccountNumber;
  const bool onFile = n >= 1 && n <= AccountFile.AccountCount;
  LockAccount(n);
  AccountRecord stored{};
  if (onFile) ReadStoredAccount(n, stored);
  if (onFile && stored == change->AccountAfter) {
    if (const uint16_t code = WriteStep(Step::kAccount, *change, false)) ReportStep(Step::kAccount, code);
  }
  if (change->CallerTimes) {
    bbs::ReadUserRecord(UserRecord(), change->UserNumber);
    if (common::GetInt16(UserRecord(), bbs::user::TimeLeft) == change->TimeLeftAfter) {
      if (const uint16_t code = WriteStep(Step::kUser, *change, false)) ReportStep(Step::kUser, code);
    }
    bbs::ReadConfigRecord();
    if (common::GetInt16(ConfigRecord(), bbs::cfg::CallTime) == change->CallTimeAfter) {
      if (const uint16_t code = WriteStep(Step::kConfig, *change, false)) ReportStep(Step::kConfig, code);
    }
  }
  CommitFiles(change->CallerTimes);
  DropJournal(journal);
  UnlockAccount(n);
  if (ownFile) {
    pc::dos::Close(AccountFile.Handle);
    AccountFile = {};
  }
  LocalLine("An interrupted transaction on this node was undone.");
  LogEntry undone = AccountChange(LogEvent::kUndone, n, AccountName(change->AccountBefore),
                                  Balance(change->AccountAfter), Balance(change->AccountBefore));
  if (change->CallerTimes) {
    undone.TimeLeftBefore = change->TimeLeftAfter;
    undone.TimeLeftAfter = change->TimeLeftBefore;
  }
  LogChange(undone, "");
  return true;
}

}  // namespace teller
