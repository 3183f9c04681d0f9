// KIV.RIP and KIV.ANS sent as they are, and the menus with their key loop.
#include "teller/menus.h"

#include <string>

#include "common/text_file.h"
#include "common/typed_input.h"
#include "drivers/resident_driver.h"
#include "pc/cp437.h"
#include "pc/crt.h"
#include "pc/stops.h"
#include "teller/remote_lines.h"
#include "teller/teller_screen.h"

namespace teller {
namespace {

constexpr int kRuleLength = 13;

void WholeScreenCleared() {
  pc::crt::Window(1, 1, 80, 25);
  pc::crt::ClrScr();
}

// Opens a screen file; one that cannot be opened is the run-time error stop.
void OpenScreenFile(common::TextFile& file, const char* name) {
  if (const uint16_t code = common::OpenTextFile(file, name)) pc::RunError(code);
}

template <typename WriteLine>
void SendLines(common::TextFile& file, WriteLine writeLine) {
  while (!common::TextEof(file)) writeLine(common::TextReadLine(file));
  common::CloseTextFile(file);
}

std::string ItemLine(const std::string& name) {
  std::string line = " " + name;
  line.resize(18, ' ');
  return line + std::string(kRuleLength, pc::cp437::kHorizontalLine) + ">";
}

// One key: D deposits, W withdraws, Q quits; everything else, an extended key
// as a whole, is ignored.
Choice ReadChoice() {
  for (;;) {
    switch (common::ReadMenuKey()) {
      case 'D': return Choice::kDeposit;
      case 'W': return Choice::kWithdraw;
      case 'Q': return Choice::kQuit;
      default: break;
    }
  }
}

}  // namespace

void ShowRipScreenFile() {
  WholeScreenCleared();
  drivers::LocalOnlyToggle();
  pc::crt::ClrScr();
  pc::crt::WriteLn("Displaying KIV.RIP");
  drivers::LocalOnlyToggle();
  RemoteLine("!|*");
  common::TextFile file;
  OpenScreenFile(file, "KIV.RIP");
  SendLines(file, [](const std::string& line) { RemoteLine(line); });
}

void ShowAnsiScreenFile() {
  WholeScreenCleared();
  common::TextFile file;
  OpenScreenFile(file, "KIV.ANS");
  pc::crt::BindStdOutput();
  SendLines(file, [](const std::string& line) { pc::crt::WriteLn(line); });
  pc::crt::BindConsole();
}

Choice RipTellerMenu() {
  EraseRemoteScreen();
  pc::crt::TextColor(kTellerColor);
  RemoteLine("!|g0306");
  pc::crt::WriteLn("Please choose a function:");
  return ReadChoice();
}

Choice TextTellerMenu() {
  pc::crt::Window(kWindowLeft, kWindowTop, kWindowRight, kWindowBottom);
  pc::crt::ClrScr();
  pc::crt::TextColor(kTellerColor);
  pc::crt::WriteLn("Please choose a function:");
  pc::crt::WriteLn();
  pc::crt::WriteLn(ItemLine("Deposit Time"));
  pc::crt::WriteLn();
  pc::crt::WriteLn(ItemLine("Withdraw Time"));
  pc::crt::WriteLn();
  pc::crt::WriteLn(ItemLine("Transfer Time"));
  return ReadChoice();
}

}  // namespace teller
