// Where and in which colour the text teller draws: the window its menu and both
// transaction forms share.
#pragma once

#include <cstdint>

namespace teller {

constexpr uint8_t kTellerColor = 10;  // light green
constexpr int kWindowLeft = 18, kWindowTop = 7, kWindowRight = 51, kWindowBottom = 15;

}  // namespace teller
