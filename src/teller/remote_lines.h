// Lines for the caller's terminal alone, through the drivers' remote output stream.
#pragma once

#include <string_view>

#include "console/driver.h"

namespace teller {

inline void RemoteLine(std::string_view text = {}) { console::StreamWriteLn(console::RemoteOutput, text); }

// The ANSI erase-display sequence, then a line end.
inline void EraseRemoteScreen() {
  console::StreamWrite(console::RemoteOutput, "\x1B[2J");
  RemoteLine();
}

}  // namespace teller
