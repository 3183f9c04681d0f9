// The system operator's maintenance menu: list accounts, set a balance, delete
// an account, each chosen by the beginning of its name with a confirmation.
#pragma once

namespace sysop {

// Runs until the system operator quits; the door then ends the run.
void SysOpMenu();

}  // namespace sysop
