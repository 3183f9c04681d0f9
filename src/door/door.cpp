// Start-up order, caller binding, the choice of menu and presentation, the teller
// loop and ExitDoor.
#include "door/door.h"

#include "bbs/config.h"
#include "bbs/shared_file.h"
#include "bbs/user_file.h"
#include "caller/caller_state.h"
#include "common/record_fields.h"
#include "common/text.h"
#include "door/limits.h"
#include "drivers/multitasker.h"
#include "drivers/resident_driver.h"
#include "pc/crt.h"
#include "pc/stops.h"
#include "sysop/sysop_menu.h"
#include "teller/account_file.h"
#include "teller/journal.h"
#include "teller/menus.h"
#include "teller/transactions.h"

namespace door {

using caller::Caller;

namespace {

constexpr uint8_t kGreyText = 7;

enum class Presentation { kText, kRip, kNone };

[[noreturn]] void StopAtBinding(const char* message) {
  pc::crt::WriteLn(message);
  bbs::CloseBbsFiles();
  pc::Halt(0);
}

uint32_t UserNumber() { return common::GetLong(bbs::BbsFiles.ConfigRecord.data(), bbs::cfg::UserNumber); }

// A caller with RIPscrip gets the RIPscrip teller, unless the call's value is 0,
// which gives every caller the text teller; a caller with neither gets nothing.
Presentation ChoosePresentation() {
  const uint32_t linkValue = common::GetLong(bbs::BbsFiles.ConfigRecord.data(), bbs::cfg::LinkValue);
  const bool ansi = (bbs::BbsFiles.ConfigRecord[bbs::cfg::AnsiFlag] & 1) != 0;
  if (linkValue == 0 || (!Caller.RipCapable && ansi)) return Presentation::kText;
  if (Caller.RipCapable) return Presentation::kRip;
  return Presentation::kNone;
}

// One menu choice and its transaction, for as long as the caller is online.
void RunTeller(Presentation presentation) {
  const bool rip = presentation == Presentation::kRip;
  rip ? teller::ShowRipScreenFile() : teller::ShowAnsiScreenFile();
  do {
    switch (rip ? teller::RipTellerMenu() : teller::TextTellerMenu()) {
      case teller::Choice::kDeposit: rip ? teller::RipDepositTime() : teller::TextDepositTime(); break;
      case teller::Choice::kWithdraw: rip ? teller::RipWithdrawTime() : teller::TextWithdrawTime(); break;
      case teller::Choice::kQuit: ExitDoor();
    }
  } while (drivers::CallerOnline());
}

void StartUp() {
  drivers::InitMultitasker();
  pc::crt::BindConsole();
  bbs::InitBbsFiles();
  bbs::InitSharedFiles();
  bbs::InitUserFiles();
  drivers::InitResidentDriver();
}

void BindCaller() {
  Caller = {};
  constexpr const char* kNoBbsFiles = "Could Not Open SL Files!";
  if (!bbs::OpenConfigFile()) StopAtBinding(kNoBbsFiles);
  // Every wait from here on counts ticks by the clock the BBS is set up for.
  drivers::UseTimerMethod(bbs::BbsFiles.ConfigRecord[bbs::cfg::TimerMethod]);
  if (!bbs::OpenNodeFile()) StopAtBinding(kNoBbsFiles);
  pc::crt::TextMode();
  // Console output goes through the video BIOS always on this machine, where the
  // drivers see it; there is no direct video memory to turn off.
  pc::crt::HighVideo();
  if (!bbs::OpenUserFiles()) StopAtBinding("Could not open user file!");
  // A transaction this node's last run left half done is finished first, so that
  // the caller's time left is read as it truly stands.
  teller::RecoverInterruptedChange(common::GetWord(bbs::BbsFiles.ConfigRecord.data(), bbs::cfg::NodeNumber));
  bbs::ReadUserRecord(bbs::UserFiles.UserRecord.data(), UserNumber());

  const uint8_t* user = bbs::UserFiles.UserRecord.data();
  const uint8_t* config = bbs::BbsFiles.ConfigRecord.data();
  Caller.UserName = common::GetText(user, bbs::user::Name, caller::kNameMax);
  Caller.TimeLeft = common::GetInt16(user, bbs::user::TimeLeft);
  Caller.CallTime = common::GetInt16(config, bbs::cfg::CallTime);
  Caller.AccessLevel = common::GetWord(user, bbs::user::AccessLevel);
  Caller.Today = caller::GetToday();
  Caller.NormalColor = config[bbs::cfg::NormalColor];
  Caller.InputBackColor = config[bbs::cfg::InputBackColor];
  Caller.InputColor = config[bbs::cfg::InputColor];

  if (!drivers::ResidentDriver.DriversPresent) {
    pc::crt::WriteLn("Searchlight drivers not available.");
    pc::Halt(0);
  }
}

void ResetAccountState() {
  pc::crt::ClrScr();
  teller::ResetAccountFile();
}

}  // namespace

void ExitDoor() {
  pc::crt::Window(1, 1, 80, 25);
  pc::crt::ClrScr();
  pc::crt::TextColor(kGreyText);
  bbs::CloseBbsFiles();
  bbs::CloseUserFiles();
  pc::Halt(0);
}

void RunDoor() {
  StartUp();
  BindCaller();
  Caller.RipCapable = bbs::BbsFiles.ConfigRecord[bbs::cfg::RipFlag] != 0;
  LoadLimits();
  ResetAccountState();
  teller::OpenAccountFile("VORLI.DAT");
  if (Caller.AccessLevel == caller::kSysOpLevel) {
    pc::crt::ClrScr();
    sysop::SysOpMenu();
    ExitDoor();
  }
  common::UpCaseText(Caller.UserName);  // accounts are kept under upper-cased names
  teller::FindOrCreateAccount(Caller.UserName);
  if (const Presentation p = ChoosePresentation(); p != Presentation::kNone) RunTeller(p);
  // Not ExitDoor: the window, colour and files are left to the exit steps.
  pc::Halt(0);
}

}  // namespace door
