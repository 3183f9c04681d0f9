// What the door keeps about the current caller for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace door {

using ShortDate = std::array<uint8_t, 3>;  // year mod 100, month, day

constexpr uint16_t kSysOpLevel = 255;

struct CallerState {
  std::string UserName;  // at most 25 characters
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

}  // namespace door
