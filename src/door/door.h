// The door's spine: the start-up steps in their order, binding the caller from
// the BBS's files, the main sequence, and the orderly exit.
#pragma once

namespace door {

[[noreturn]] void ExitDoor();
// Start-up, the caller, and then the maintenance menu or the teller; never returns.
[[noreturn]] void RunDoor();

}  // namespace door
