// Lines for one side alone: the caller's terminal, through the drivers' remote
// output stream, or the local screen, with the drivers' video hook set aside.
#pragma once

#include <string_view>

#include "drivers/resident_driver.h"
#include "pc/crt.h"

namespace teller {

inline void RemoteLine(std::string_view text = {}) {
  drivers::StreamWriteLn(drivers::ResidentDriver.RemoteOutput, text);
}

// The ANSI erase-display sequence, then a line end.
inline void EraseRemoteScreen() {
  drivers::StreamWrite(drivers::ResidentDriver.RemoteOutput, "\x1B[2J");
  RemoteLine();
}

// A console line for the system operator's eyes: the caller's screen never shows it.
inline void LocalLine(std::string_view text) {
  drivers::LocalOnlyToggle();
  pc::crt::WriteLn(text);
  drivers::LocalOnlyToggle();
}

}  // namespace teller
