// The teller's front: the screen file shown once, and the menu before every
// transaction, in the RIPscrip and the text presentation.
#pragma once

namespace teller {

void ShowRipScreenFile();
void ShowAnsiScreenFile();
void RipTellerMenu();
void TextTellerMenu();

}  // namespace teller
