// The local console on the host: the door's own terminal. When standard output is
// a terminal the screen model is drawn there and the keyboard is read raw from
// standard input; otherwise what is written to the screen is copied to standard
// output as plain text lines, and bytes on standard input are local keys.
#pragma once

namespace pc {

// Chooses the kind of console, hooks it to the screen and the BIOS key buffer,
// and arranges for the terminal to be restored at every exit.
//
// Signals: SIGINT raises Ctrl-Break (the way Ctrl-C does on a raw keyboard). While
// the terminal is changed (raw keyboard, alternate screen), SIGTERM, SIGHUP and
// SIGQUIT restore it and then end the process as they would have. Each handler is
// installed only over the default action: a handler someone installed first (or
// an ignored signal) is left alone. Whoever installs its own handler for these
// later (the node driver) takes over, and should call RestoreLocalTerminal from it.
void StartLocalConsole();

// Puts the terminal back as it was found (keyboard mode, main screen, cursor shown);
// does nothing when it was not changed. Async-signal-safe; safe to call twice.
void RestoreLocalTerminal();

}  // namespace pc
