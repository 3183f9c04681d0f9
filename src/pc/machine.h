// Bringing the whole machine up: memory, vectors, DOS, BIOS, clock, the console
// unit and the local back-end, in the order a PC boots.
#pragma once

namespace pc {

enum class LocalConsole {
  kAuto,  // draw on the terminal if standard output is one, else a plain transcript
  kNone,  // nothing shown or read locally (tests drive keys and read the screen model)
};

// Resets every piece of the machine to its state at power-on and installs the
// BIOS and DOS handlers. Safe to call again (tests run many machines in one process).
void StartMachine(LocalConsole local = LocalConsole::kAuto);

}  // namespace pc
