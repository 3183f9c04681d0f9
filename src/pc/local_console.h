// The local console on the host: the door's own terminal. When standard output is
// a terminal the screen model is drawn there and the keyboard is read raw from
// standard input; otherwise what is written to the screen is copied to standard
// output as plain text lines, and bytes on standard input are local keys.
#pragma once

namespace pc {

// Chooses the kind of console, hooks it to the screen and the BIOS key buffer,
// and arranges for the terminal to be restored at every exit.
void StartLocalConsole();

}  // namespace pc
