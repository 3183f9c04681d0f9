// Lines for the caller's terminal alone, through the drivers' remote output stream.
#pragma once

#include <string_view>

#include "drivers/resident_driver.h"

namespace teller {

inline void RemoteLine(std::string_view text = {}) {
  drivers::StreamWriteLn(drivers::ResidentDriver.RemoteOutput, text);
}

// The ANSI erase-display sequence, then a line end.
inline void EraseRemoteScreen() {
  drivers::StreamWrite(drivers::ResidentDriver.RemoteOutput, "\x1B[2J");
  RemoteLine();
}

}  // namespace teller
