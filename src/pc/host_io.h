// The host's side of waiting: input sources (descriptors) that wake the machine,
// flush hooks run before every wait, and the idle call that gives the processor away.
#pragma once

#include <chrono>
#include <functional>

namespace pc {

using SteadyTime = std::chrono::steady_clock::time_point;

// One tick of the BIOS timer, about 55 ms: the longest a release call sleeps.
constexpr int kTickMillis = 55;

// Called with readable=true when the descriptor can be read (or has hung up), and
// with readable=false when the source's deadline passed without input.
using InputCallback = std::function<void(bool readable)>;

int AddInputSource(int fd, InputCallback callback);  // returns an id
// A descriptor that only wakes a wait (a signal's pipe, say): it brings no input,
// so a wait with nothing else left to come from still answers false.
int AddWakeSource(int fd, InputCallback callback);
// A descriptor watched for room to write, but only while output is wanted on it
// (SetOutputWanted): the callback gets true when there is room (or the descriptor
// failed), false at the source's deadline. It brings no input.
int AddOutputSource(int fd, InputCallback callback);
void SetOutputWanted(int id, bool wanted);
void RemoveInputSource(int id);
// A moment at which the source wants a call even without input (a lone Escape, say).
void SetInputDeadline(int id, SteadyTime deadline);
void ClearInputDeadline(int id);
bool HasInputSources();  // sources that bring input

// Output waiting for the host is written out by these, before every wait and at every stop.
int AddFlushHook(std::function<void()> hook);
void RemoveFlushHook(int id);
void FlushOutput();

// Flushes output, then sleeps until an input source is readable, a deadline passes
// or `timeoutMillis` ends (-1: no limit), and calls the sources concerned.
// Answers false at once when no limit is set and no source could ever wake it.
bool WaitForInput(int timeoutMillis);

// What the host's release call and the idle interrupt do: by default wait for
// input until just past the next timer tick (at most one tick). Tests replace it.
void SetIdleHook(std::function<void()> hook);
void HostIdle();

// Forgets every source, hook and deadline (machine start, tests).
void ResetHostIo();

}  // namespace pc
