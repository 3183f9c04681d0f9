// The node host's log: one line per event on standard error (or the --log file),
// "WHEN WHO: WHAT", without the time stamp under systemd, whose journal stamps
// each line itself.
#pragma once

#include <string>

namespace node::host {

// Whether lines carry their own time stamp (the default: yes); from then on the
// command's own failure is a log line too (LogStarted).
void StampLogLines(bool stamp);
bool LogStarted();
void Log(const std::string& who, const std::string& what);

}  // namespace node::host
