// How the program ends: exit steps run last-first at every stop, Halt, the
// run-time error report, and Ctrl-Break on the local keyboard.
#pragma once

#include <functional>

namespace pc {

// Installs a step to run at every stop; the last installed runs first.
void InstallExitStep(std::function<void()> step);

// Runs the exit steps and ends the program with `code`. A Halt from inside an exit
// step replaces the code and the remaining steps still run.
[[noreturn]] void Halt(int code);

// The report for an input/output failure that no code tests: the console line
// "Runtime error N", then Halt(N).
[[noreturn]] void RunError(int code);

// True while a stop runs its exit steps.
bool Stopping();

// Thrown by Halt instead of ending the process when stops are caught (tests).
struct Halted {
  int code;
};
void SetHaltThrows(bool throws);

// Work the host needs done at the very end of every stop, after the exit steps
// (flushing output, restoring the terminal). Not an exit step of the door.
void AddHostCleanup(std::function<void()> cleanup);
void RunHostCleanups();

// Forgets exit steps, host clean-ups and a pending break (machine start, tests).
void ResetStops();

// Ctrl-Break: recorded at once (signal-safe), acted on at the next console read or write.
void RaiseBreak();
bool BreakPending();
void ClearBreak();

}  // namespace pc
