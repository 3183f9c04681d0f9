// What the door keeps about the current caller for the whole run, filled at
// start-up from the BBS's files and the limits file, and the date type it uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace caller {

using ShortDate = std::array<uint8_t, 3>;  // year mod 100, month, day

constexpr uint16_t kSysOpLevel = 255;
// Callers' names, in the user file and in the account file alike.
constexpr size_t kNameMax = 25;

struct CallerState {
  std::string UserName;  // at most kNameMax characters
  int16_t TimeLeft = 0;
  int16_t CallTime = 0;
  bool RipCapable = false;
  int16_t MaxBalance = 0;
  int16_t MaxWithdrawalPerDay = 0;
  uint16_t AccessLevel = 0;
  ShortDate Today{};
  uint8_t NormalColor = 0;
  uint8_t InputBackColor = 0;
  uint8_t InputColor = 0;
};

extern CallerState Caller;

// The system date as a ShortDate.
ShortDate GetToday();

}  // namespace caller
