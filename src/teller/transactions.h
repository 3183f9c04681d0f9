// Deposit and withdrawal, each in a RIPscrip form and a text form: the figures,
// the amount read and judged, the account, user and configuration records written.
#pragma once

#include <cstdint>
#include <string>

namespace teller {

// One whole number typed on a console line.
struct Amount {
  int32_t Value = 0;
  bool NotANumber = false;
};

void RipDepositTime();
void TextDepositTime();
void RipWithdrawTime();
void TextWithdrawTime();

// What an amount typed into a transaction screen leads to: a message to show
// (empty: none), and whether the transaction then runs.
struct Verdict {
  std::string Message;
  bool Accepted = false;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};
Verdict JudgeDeposit(Amount amount);
// textForm: the text withdrawal asks again at once, without a message, for text
// that is not a number.
Verdict JudgeWithdrawal(Amount amount, bool textForm);

}  // namespace teller
