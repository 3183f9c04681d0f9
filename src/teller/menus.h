// The teller's front: the screen file shown once, and the menu before every
// transaction, in the RIPscrip and the text presentation.
#pragma once

namespace teller {

void ShowRipScreenFile();
void ShowAnsiScreenFile();

// What the caller chose in a teller menu.
enum class Choice { kDeposit, kWithdraw, kQuit };
// Each shows its menu and answers the caller's choice; the door acts on it.
Choice RipTellerMenu();
Choice TextTellerMenu();

}  // namespace teller
