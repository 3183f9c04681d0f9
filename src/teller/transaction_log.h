// VORLI.LOG beside VORLI.DAT, appended by every node: the line for each change of
// the door's records (see common/log_line.h) goes out in one write under the
// log's own lock, so lines of several nodes never run into each other. A log that
// cannot be written costs a line on the local screen; the change it reports stands.
#pragma once

#include <string>

#include "common/log_line.h"

namespace teller {

using common::AccountChange;
using common::LogEntry;
using common::LogEvent;
using common::LogLine;

// Appends the line for `entry`, made now on this node by `caller`.
void LogChange(const LogEntry& entry, const std::string& caller);

}  // namespace teller
