// The maintenance screens, in the BBS's colours, working on the account file directly.
#include "sysop/sysop_menu.h"

#include <limits>
#include <string>

#include "bbs/config.h"
#include "caller/caller_state.h"
#include "common/text.h"
#include "common/typed_input.h"
#include "drivers/multitasker.h"
#include "pc/cp437.h"
#include "pc/crt.h"
#include "sysop/field_editor.h"
#include "teller/account_file.h"
#include "teller/journal.h"
#include "teller/transaction_log.h"

namespace sysop {
namespace {

using caller::Caller;

// The maintenance menu's own record buffer, cleared when the menu starts.
struct MaintenanceState {
  teller::AccountRecord Record{};
};
MaintenanceState Maintenance;

constexpr int kRuleEndColumn = 50;  // the rule stops before this column
constexpr int kBalanceColumn = 40;
constexpr int kPauseRow = 23;
constexpr int16_t kNoticeTicks = 54;

// Colours the maintenance screens read from the configuration record each time.
uint8_t TitleColor() { return bbs::BbsFiles.ConfigRecord[bbs::cfg::TitleColor]; }
uint8_t LabelColor() { return bbs::BbsFiles.ConfigRecord[bbs::cfg::LabelColor]; }
uint8_t NoticeColor() { return bbs::BbsFiles.ConfigRecord[bbs::cfg::NoticeColor]; }
uint8_t PromptColor() { return bbs::BbsFiles.ConfigRecord[bbs::cfg::PromptColor]; }

void In(uint8_t color, std::string_view text) {
  pc::crt::TextColor(color);
  pc::crt::Write(text);
}

void Title(const char* title) {
  In(TitleColor(), title);
  pc::crt::WriteLn();
  pc::crt::WriteLn();
}

void WaitForKey() {
  while (!pc::crt::KeyPressed()) drivers::ReleaseTimeSlice();
}

void DrawMenu(int& promptX, int& promptY) {
  pc::crt::ClrScr();
  In(TitleColor(), "SysOp Menu ");
  pc::crt::TextColor(Caller.NormalColor);
  do pc::crt::Write(std::string_view(&pc::cp437::kHorizontalLine, 1));
  while (pc::crt::WhereX() != kRuleEndColumn);
  pc::crt::WriteLn();
  pc::crt::WriteLn();
  static constexpr const char* kEntries[][2] = {{"  D", "elete"}, {"  E", "dit"}, {"  L", "ist"}, {"  Q", "uit"}};
  for (const auto& entry : kEntries) {
    In(LabelColor(), entry[0]);
    In(PromptColor(), entry[1]);
    pc::crt::WriteLn();
  }
  pc::crt::WriteLn();
  In(PromptColor(), std::string(2, pc::cp437::kHorizontalLine) + "> ");
  promptX = pc::crt::WhereX();
  promptY = pc::crt::WhereY();
}

// The name field at the cursor, upper-cased and without trailing blanks.
std::string ReadName() {
  std::string name = EditField(static_cast<uint8_t>(pc::crt::WhereX()), static_cast<uint8_t>(pc::crt::WhereY()),
                               Caller.InputColor, Caller.InputBackColor, caller::kNameMax, "");
  common::UpCaseText(name);
  common::TrimRight(name);
  pc::crt::TextColor(Caller.NormalColor);
  pc::crt::TextBackground(0);
  pc::crt::WriteLn();
  return name;
}

// A whole number typed on a console line; nothing when it is none, or lies
// outside 16 bits.
std::optional<int16_t> ReadBalance() {
  const auto value = common::ReadWholeNumber();
  if (!value || *value < std::numeric_limits<int16_t>::min() || *value > std::numeric_limits<int16_t>::max())
    return std::nullopt;
  return static_cast<int16_t>(*value);
}

// The record number (from 1) of the account the system operator confirmed, or 0.
uint16_t ConfirmMatch(const std::string& typed, const char* verb) {
  teller::AccountScan scan;
  for (uint16_t i = 1; (i = teller::FindAccountBeginningWith(scan, i, typed, Maintenance.Record)) != 0; ++i) {
    In(PromptColor(), verb);
    In(LabelColor(), teller::AccountName(Maintenance.Record));
    In(PromptColor(), " (Y/N)? ");
    pc::crt::TextColor(Caller.NormalColor);
    std::string answer = pc::crt::ReadLine().substr(0, 1);
    common::UpCaseText(answer);
    if (answer == "Y") return i;
  }
  pc::crt::TextColor(NoticeColor());
  pc::crt::WriteLn();
  pc::crt::WriteLn("No matching users found!");
  drivers::TickDelay(kNoticeTicks);
  pc::crt::TextColor(Caller.NormalColor);
  return 0;
}

void EditBalance(uint16_t n) {
  const std::string name = teller::AccountName(Maintenance.Record);
  pc::crt::ClrScr();
  Title("User Edit");
  pc::crt::TextColor(bbs::BbsFiles.ConfigRecord[bbs::cfg::NormalColor]);
  pc::crt::WriteLn();
  In(LabelColor(), "User : ");
  In(Caller.NormalColor, name);
  pc::crt::TextColor(LabelColor());
  pc::crt::GotoXY(kBalanceColumn, pc::crt::WhereY());
  pc::crt::Write("Balance: ");
  pc::crt::TextColor(Caller.NormalColor);
  pc::crt::Write(teller::Balance(Maintenance.Record));
  pc::crt::WriteLn();
  pc::crt::WriteLn();
  In(PromptColor(), "Enter new balance for " + name + ": ");
  // An entry that is no whole number, or lies outside 16 bits, leaves the account as it was.
  const auto balance = ReadBalance();
  if (!balance) return;
  // Set on the record as it stands now: what a caller's transaction changed
  // meanwhile, besides the balance, is kept.
  int16_t before = 0;
  Maintenance.Record = teller::ChangeAccount(n, [&](teller::AccountRecord& r) {
    before = teller::Balance(r);
    teller::UpCaseAccountName(r);  // as the search found it
    teller::SetBalance(r, *balance);
  });
  teller::LogChange(teller::AccountChange(teller::LogEvent::kEdit, n, teller::AccountName(Maintenance.Record), before,
                                          teller::Balance(Maintenance.Record)),
                    Caller.UserName);
}

void DeleteUser() {
  pc::crt::ClrScr();
  Title("Delete User");
  In(Caller.NormalColor, "Delete User: ");
  const std::string name = ReadName();
  if (const uint16_t n = ConfirmMatch(name, "Delete ")) teller::DeleteAccount(n);
}

void EditUser() {
  pc::crt::ClrScr();
  Title("User Edit");
  pc::crt::Write("Edit User: ");  // still in the title's colour
  const std::string name = ReadName();
  if (const uint16_t n = ConfirmMatch(name, "Edit ")) EditBalance(n);
}

void ListUsers() {
  pc::crt::ClrScr();
  Title("User List");
  for (uint16_t i = 1; i <= teller::AccountFile.AccountCount && i != 0; ++i) {
    if (pc::crt::WhereY() == kPauseRow) {
      In(NoticeColor(), "--Pausing--");
      pc::crt::WriteLn();
      WaitForKey();
      common::ReadMenuKey();
      pc::crt::TextColor(TitleColor());
      pc::crt::ClrScr();
      pc::crt::WriteLn("User List");
      pc::crt::WriteLn();
    }
    teller::ReadAccount(i, Maintenance.Record);
    if (teller::Deleted(Maintenance.Record)) continue;
    In(LabelColor(), "User: ");
    In(Caller.NormalColor, teller::AccountName(Maintenance.Record));
    pc::crt::GotoXY(kBalanceColumn, pc::crt::WhereY());
    In(LabelColor(), "Balance: ");
    pc::crt::TextColor(Caller.NormalColor);
    pc::crt::Write(teller::Balance(Maintenance.Record));
    pc::crt::WriteLn();
  }
  common::ReadMenuKey();
}

}  // namespace

void SysOpMenu() {
  Maintenance = {};
  for (;;) {
    int promptX = 0, promptY = 0;
    DrawMenu(promptX, promptY);
    char key;
    do {
      pc::crt::GotoXY(promptX, promptY);
      WaitForKey();
      key = common::ReadMenuKey();
    } while (key != 'D' && key != 'E' && key != 'L' && key != 'Q');
    switch (key) {
      case 'Q': return;
      case 'D': DeleteUser(); break;
      case 'E': EditUser(); break;
      default: ListUsers(); break;
    }
  }
}

}  // namespace sysop
