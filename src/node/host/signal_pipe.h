// Signals as bytes on a pipe (the self-pipe): a handler only writes the signal's
// number, and the process's one poll loop reads it with everything else.
#pragma once

#include <initializer_list>

namespace node::host {

// Catches `signals` into this process's signal pipe (made at the first call) and
// answers its reading end, non-blocking and closed on exec.
int CatchIntoPipe(std::initializer_list<int> signals);

// The signals that came since the last call, in order (0 when none is left).
int NextSignal(int pipeFd);

}  // namespace node::host
