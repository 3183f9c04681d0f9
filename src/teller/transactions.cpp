// The two transactions in both presentations, with their acceptance tests.
#include "teller/transactions.h"

#include <limits>
#include <string>

#include "bbs/config.h"
#include "bbs/user_file.h"
#include "caller/caller_state.h"
#include "common/record_fields.h"
#include "common/typed_input.h"
#include "drivers/multitasker.h"
#include "drivers/resident_driver.h"
#include "pc/crt.h"
#include "teller/account_file.h"
#include "teller/journal.h"
#include "teller/remote_lines.h"
#include "teller/teller_screen.h"
#include "teller/transaction_log.h"

namespace teller {
namespace {

using caller::Caller;

constexpr uint8_t kWrongColor = 140;  // blinking light red
constexpr int16_t kMessageTicks = 35;
constexpr const char* kInvalid = "Invalid amount!";

// The places inside the teller window.
constexpr int kPromptRow = 8;

struct Form {
  bool Rip;
  const char* RipErrorPosition;  // RIPscrip text-cursor move for the message
  int MessageX, MessageY;        // text form: where the message goes
};
constexpr Form kRipDeposit{true, "!|g030B", 0, 0};
constexpr Form kRipWithdrawal{true, "!|g030C", 0, 0};
constexpr Form kTextDeposit{false, nullptr, 3, 5};
constexpr Form kTextWithdrawal{false, nullptr, 3, 6};

bool Fits16(int32_t v) { return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max(); }

void ConsoleLine(const std::string& text, long number) {
  pc::crt::Write(text);
  pc::crt::Write(number);
  pc::crt::WriteLn();
}

void RipScreen(const char* title, const char* limitLabel, int16_t limit) {
  EraseRemoteScreen();
  pc::crt::WriteLn(title);
  RemoteLine("!|g0003");
  ConsoleLine("Current Balance: ", Balance(AccountFile.CurrentAccount));
  RemoteLine("!|g0004");
  ConsoleLine(limitLabel, limit);
  RemoteLine("!|g0005");
  ConsoleLine("Time Left: ", Caller.TimeLeft);
  RemoteLine("!|g0008");
  pc::crt::WriteLn("Amount (0 to Quit): ");
  pc::crt::WriteLn("Use the # or * key for Enter ");
}

void OpenTextWindow() {
  pc::crt::Window(kWindowLeft, kWindowTop, kWindowRight, kWindowBottom);
  pc::crt::ClrScr();
  pc::crt::TextColor(kTellerColor);
}

void TextPrompt() {
  pc::crt::GotoXY(1, kPromptRow);
  pc::crt::Write("Amount (0 to Quit): ");
}

void TextDepositScreen() {
  OpenTextWindow();
  pc::crt::GotoXY(1, 1);
  pc::crt::Write("--DEPOSIT--");
  pc::crt::GotoXY(3, 3);
  ConsoleLine("Current Balance: ", Balance(AccountFile.CurrentAccount));
  ConsoleLine("  Maximum Balance: ", Caller.MaxBalance);
  ConsoleLine("  Time Left: ", Caller.TimeLeft);
  TextPrompt();
}

void TextWithdrawalScreen() {
  OpenTextWindow();
  pc::crt::GotoXY(1, 1);
  pc::crt::Write("--WITHDRAWAL--");
  pc::crt::GotoXY(3, 3);
  pc::crt::Write("Current Balance: ");
  pc::crt::Write(Balance(AccountFile.CurrentAccount));
  pc::crt::GotoXY(3, 4);
  pc::crt::Write("WD Today/Max: ");
  pc::crt::Write(WithdrawnToday(AccountFile.CurrentAccount));
  pc::crt::Write(" / ");
  pc::crt::Write(Caller.MaxWithdrawalPerDay);
  pc::crt::GotoXY(3, 5);
  pc::crt::Write("Time Left: ");
  pc::crt::Write(Caller.TimeLeft);
  TextPrompt();
}

Amount ReadAmount() {
  drivers::ReleaseTimeSlice();
  const auto value = common::ReadWholeNumber();
  return value ? Amount{*value, false} : Amount{0, true};
}

// A refused amount's message, where the form shows it, for a moment.
void ShowMessage(const Form& form, const std::string& message) {
  if (form.Rip)
    RemoteLine(form.RipErrorPosition);
  else
    pc::crt::GotoXY(form.MessageX, form.MessageY);
  pc::crt::TextColor(kWrongColor);
  form.Rip ? pc::crt::WriteLn(message) : pc::crt::Write(message);
  drivers::TickDelay(kMessageTicks);
  if (form.Rip) {
    RemoteLine("!|g000A");
    RemoteLine("!|>");
  } else {
    pc::crt::GotoXY(form.MessageX, form.MessageY);
    pc::crt::ClrEol();
  }
  pc::crt::TextColor(kTellerColor);
}

// Reads amounts until one is accepted, showing each refusal's message.
int16_t AcceptedAmount(const Form& form, bool deposit) {
  const int promptX = pc::crt::WhereX(), promptY = pc::crt::WhereY();
  for (;;) {
    if (form.Rip) {
      RemoteLine("!|g000A");
      RemoteLine("!|>");
    } else {
      pc::crt::GotoXY(promptX, promptY);
      pc::crt::ClrEol();
    }
    const Amount amount = ReadAmount();
    const Verdict verdict = deposit ? JudgeDeposit(amount) : JudgeWithdrawal(amount, !form.Rip);
    if (!verdict.Message.empty()) ShowMessage(form, verdict.Message);
    if (verdict.Accepted) return amount.NotANumber ? 0 : static_cast<int16_t>(amount.Value);
  }
}

// The caller's account, user record and configuration record as the files hold
// them now (the caller holds the account's lock): the change starts from these.
Change ReadCallerRecords() {
  Change c;
  c.AccountNumber = AccountFile.CallerAccountNumber;
  ReadStoredAccount(c.AccountNumber, c.AccountBefore);
  AccountFile.CurrentAccount = c.AccountBefore;
  ForgetOtherDaysWithdrawals(AccountFile.CurrentAccount);
  c.CallerTimes = true;
  c.UserNumber = common::GetLong(bbs::BbsFiles.ConfigRecord.data(), bbs::cfg::UserNumber);
  bbs::ReadUserRecord(bbs::UserFiles.UserRecord.data(), c.UserNumber);
  c.TimeLeftBefore = common::GetInt16(bbs::UserFiles.UserRecord.data(), bbs::user::TimeLeft);
  bbs::ReadConfigRecord();
  c.CallTimeBefore = common::GetInt16(bbs::BbsFiles.ConfigRecord.data(), bbs::cfg::CallTime);
  return c;
}

// The account as the transaction leaves it, and the new time left and call time,
// written all or nothing; the caller's state carries the new times on.
void Commit(Change& c, int32_t movedToCall) {
  c.AccountAfter = AccountFile.CurrentAccount;
  c.TimeLeftAfter = static_cast<int16_t>(Caller.TimeLeft + movedToCall);
  c.CallTimeAfter = static_cast<int16_t>(Caller.CallTime + movedToCall);
  CommitChange(c);
  Caller.TimeLeft = c.TimeLeftAfter;
  Caller.CallTime = c.CallTimeAfter;
}

// Time moved from the call into the account; the balance is capped at the maximum,
// and a balance already above it gives its excess back to the call.
void Deposit(Change& c, int16_t amount) {
  const int32_t room = int32_t{Caller.MaxBalance} - Balance(AccountFile.CurrentAccount);
  int32_t moved = amount;
  if (room < amount) {
    SetBalance(AccountFile.CurrentAccount, Caller.MaxBalance);
    moved = room;
  } else {
    SetBalance(AccountFile.CurrentAccount, static_cast<int16_t>(Balance(AccountFile.CurrentAccount) + amount));
  }
  Commit(c, -moved);
}

void Withdraw(Change& c, int16_t amount) {
  SetBalance(AccountFile.CurrentAccount, static_cast<int16_t>(Balance(AccountFile.CurrentAccount) - amount));
  SetWithdrawnToday(AccountFile.CurrentAccount,
                    static_cast<int16_t>(WithdrawnToday(AccountFile.CurrentAccount) + amount));
  SetLastWithdrawal(AccountFile.CurrentAccount, Caller.Today);
  Commit(c, amount);
}

// Whether a deposit of `amount` leaves every figure inside 16 bits.
bool DepositFits(int32_t amount) {
  const int32_t room = int32_t{Caller.MaxBalance} - Balance(AccountFile.CurrentAccount);
  const int32_t moved = room < amount ? room : amount;
  const int32_t balance = room < amount ? Caller.MaxBalance : Balance(AccountFile.CurrentAccount) + amount;
  return Fits16(balance) && Fits16(Caller.TimeLeft - moved) && Fits16(Caller.CallTime - moved);
}

bool WithdrawalFits(int32_t amount) {
  return Fits16(Balance(AccountFile.CurrentAccount) - amount) && Fits16(Caller.TimeLeft + amount) &&
         Fits16(Caller.CallTime + amount);
}

// A transaction that moved minutes, in the transaction log.
void LogTransaction(const Change& c, bool deposit) {
  const int16_t before = Balance(c.AccountBefore), after = Balance(c.AccountAfter);
  if (before == after) return;
  LogChange({deposit ? LogEvent::kDeposit : LogEvent::kWithdrawal, c.AccountNumber, AccountName(c.AccountAfter),
             static_cast<int16_t>(deposit ? after - before : before - after), before, after, c.TimeLeftBefore,
             c.TimeLeftAfter},
            Caller.UserName);
}

// An accepted amount is judged again under the account's lock, against the record
// as another node may have left it; refused now, it is shown its message and the
// caller is asked again.
void RunTransaction(const Form& form, bool deposit) {
  const uint16_t n = AccountFile.CallerAccountNumber;
  for (;;) {
    const int16_t amount = AcceptedAmount(form, deposit);
    LockAccount(n);
    Change change = ReadCallerRecords();
    const Amount typed{amount, false};
    const Verdict now = deposit ? JudgeDeposit(typed) : JudgeWithdrawal(typed, !form.Rip);
    if (now.Accepted) {
      deposit ? Deposit(change, amount) : Withdraw(change, amount);
      UnlockAccount(n);
      LogTransaction(change, deposit);
      return;
    }
    UnlockAccount(n);
    ShowMessage(form, now.Message);
  }
}

void RunDeposit(const Form& form) { RunTransaction(form, true); }
void RunWithdrawal(const Form& form) { RunTransaction(form, false); }

}  // namespace

// Text that is not a number is shown its message and runs as 0. An amount of 0
// always runs; a negative one, or one that would carry a figure past 16 bits, never.
Verdict JudgeDeposit(Amount a) {
  if (a.NotANumber) return {kInvalid, true};
  if (a.Value == 0) return {"", true};
  if (a.Value < 0 || a.Value > Caller.TimeLeft || !DepositFits(a.Value)) return {kInvalid, false};
  return {"", true};
}

Verdict JudgeWithdrawal(Amount a, bool textForm) {
  if (a.NotANumber && textForm) return {"", false};
  const int32_t value = a.NotANumber ? 0 : a.Value;
  const int32_t withdrawn = WithdrawnToday(AccountFile.CurrentAccount);
  const int32_t maximum = Caller.MaxWithdrawalPerDay;
  const std::string overMaximum = "Maximum WD is: " + std::to_string(maximum - withdrawn);
  if (a.NotANumber) return {value + withdrawn > maximum ? overMaximum : kInvalid, true};
  if (value == 0) return {"", true};
  if (value < 0 || !Fits16(value)) return {kInvalid, false};
  if (value + withdrawn > maximum) return {overMaximum, false};
  if (value > Balance(AccountFile.CurrentAccount) || !WithdrawalFits(value)) return {kInvalid, false};
  return {"", true};
}

void RipDepositTime() {
  RipScreen("--DEPOSIT--", "Maximum Balance: ", Caller.MaxBalance);
  RunDeposit(kRipDeposit);
}

void TextDepositTime() {
  TextDepositScreen();
  RunDeposit(kTextDeposit);
}

void RipWithdrawTime() {
  RipScreen("--WITHDRAWAL--", "Max WD per day: ", Caller.MaxWithdrawalPerDay);
  RunWithdrawal(kRipWithdrawal);
}

void TextWithdrawTime() {
  TextWithdrawalScreen();
  RunWithdrawal(kTextWithdrawal);
}

}  // namespace teller
