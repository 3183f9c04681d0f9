// The acceptance rules of both transactions, straight from the figures: what an
// amount typed into a deposit or withdrawal form leads to.
#include "teller/transactions.h"

#include <gtest/gtest.h>

#include <string>

#include "caller/caller_state.h"
#include "teller/account_file.h"

namespace {

using teller::Amount;
using teller::Verdict;

// Shared by refusals and by cases that still run: the text alone doesn't tell whether the
// transaction goes ahead, the verdict's flag does.
constexpr const char* kInvalid = "Invalid amount!";
// The flag marks input that didn't parse. The 0 beside it is the amount such a form works with if
// it runs anyway.
constexpr Amount kNotANumber{0, true};

// Withdrawals are split in two because unparsed input ends differently: the text form refuses with
// an empty message, the RIPscrip form goes on with nothing withdrawn.
enum class Form { kDeposit, kTextWithdrawal, kRipWithdrawal };

struct JudgeCase {
  const char* name;
  Form form;
  Amount amount;
  // Six neighbours of one type, filled by position, so two swapped figures in a row still compile
  // and merely test something else.
  int16_t timeLeft, callTime, balance, maxBalance, withdrawnToday, maxPerDay;
  Verdict verdict;
};

// Builds the global caller and account records from one row, then asks the rule for that form. The
// judging functions take only the amount and the text flag, so the limits have to reach them
// through these globals.
Verdict Judge(const JudgeCase& c) {
  // Clearing the whole record first keeps figures from an earlier row out of this one, so it must
  // come before the assignments below.
  caller::Caller = {};
  caller::Caller.TimeLeft = c.timeLeft;
  caller::Caller.CallTime = c.callTime;
  caller::Caller.MaxBalance = c.maxBalance;
  caller::Caller.MaxWithdrawalPerDay = c.maxPerDay;
  teller::AccountFile = {};
  teller::SetBalance(teller::AccountFile.CurrentAccount, c.balance);
  teller::SetWithdrawnToday(teller::AccountFile.CurrentAccount, c.withdrawnToday);
  return c.form == Form::kDeposit ? teller::JudgeDeposit(c.amount)
                                  : teller::JudgeWithdrawal(c.amount, c.form == Form::kTextWithdrawal);
}

// Expected values follow from the row's figures. With 5 withdrawn of 30 a day, 25 passes and 26 is
// refused with "Maximum WD is: 25"; with 31 withdrawn the message shows -1. The 16-bit rows step
// just over the edge: call time -32760 - 10 = -32770 is below -32768, and time left 32760 + 10 =
// 32770 is above 32767. A balance of 50 + 20 passes 60 yet is accepted.
TEST(JudgeTransactionTest, EachAmountGetsItsMessageAndVerdict) {
  // name, form, amount, time left, call time, balance, maximum balance, withdrawn today, maximum a day, verdict
  const JudgeCase cases[] = {
      {"deposit within the time left", Form::kDeposit, {20, false}, 30, 60, 0, 60, 0, 30, {"", true}},
      {"deposit of all the time left", Form::kDeposit, {30, false}, 30, 60, 0, 60, 0, 30, {"", true}},
      {"deposit above the time left", Form::kDeposit, {31, false}, 30, 60, 0, 60, 0, 30, {kInvalid, false}},
      {"deposit above the maximum is capped, not refused",
       Form::kDeposit,
       {20, false},
       30,
       60,
       50,
       60,
       0,
       30,
       {"", true}},
      {"deposit of nothing", Form::kDeposit, {0, false}, 0, 0, 0, 0, 0, 0, {"", true}},
      {"negative deposit", Form::kDeposit, {-5, false}, 30, 60, 0, 60, 0, 30, {kInvalid, false}},
      {"deposit that is no number runs as nothing",
       Form::kDeposit,
       kNotANumber,
       30,
       60,
       0,
       60,
       0,
       30,
       {kInvalid, true}},
      {"deposit that would carry the call time below 16 bits",
       Form::kDeposit,
       {10, false},
       30,
       -32760,
       0,
       60,
       0,
       30,
       {kInvalid, false}},
      {"deposit near the top of 16 bits is capped at the maximum",
       Form::kDeposit,
       {10, false},
       30,
       60,
       32760,
       32767,
       0,
       30,
       {"", true}},
      {"withdrawal within every limit", Form::kTextWithdrawal, {10, false}, 30, 60, 40, 60, 5, 30, {"", true}},
      {"withdrawal of today's last minutes", Form::kTextWithdrawal, {25, false}, 30, 60, 40, 60, 5, 30, {"", true}},
      {"withdrawal past today's maximum",
       Form::kTextWithdrawal,
       {26, false},
       30,
       60,
       40,
       60,
       5,
       30,
       {"Maximum WD is: 25", false}},
      {"withdrawal above the balance", Form::kTextWithdrawal, {11, false}, 30, 60, 10, 60, 0, 30, {kInvalid, false}},
      {"negative withdrawal", Form::kRipWithdrawal, {-1, false}, 30, 60, 10, 60, 0, 30, {kInvalid, false}},
      {"withdrawal past 16 bits", Form::kRipWithdrawal, {40000, false}, 30, 60, 10, 60, 0, 30, {kInvalid, false}},
      {"withdrawal that would carry the time left past 16 bits",
       Form::kTextWithdrawal,
       {10, false},
       32760,
       60,
       40,
       60,
       0,
       30,
       {kInvalid, false}},
      {"withdrawal of nothing, over the maximum already",
       Form::kTextWithdrawal,
       {0, false},
       30,
       60,
       40,
       60,
       40,
       30,
       {"", true}},
      {"text withdrawal that is no number asks again",
       Form::kTextWithdrawal,
       kNotANumber,
       30,
       60,
       40,
       60,
       5,
       30,
       {"", false}},
      {"RIPscrip withdrawal that is no number runs as nothing",
       Form::kRipWithdrawal,
       kNotANumber,
       30,
       60,
       40,
       60,
       5,
       30,
       {kInvalid, true}},
      {"RIPscrip withdrawal that is no number, over the maximum",
       Form::kRipWithdrawal,
       kNotANumber,
       30,
       60,
       40,
       60,
       31,
       30,
       {"Maximum WD is: -1", true}},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed name tells which row failed.
  for (const JudgeCase& c : cases) EXPECT_EQ(Judge(c), c.verdict) << c.name;
}

}  // namespace
