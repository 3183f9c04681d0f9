// How long a caller may send nothing before the door hangs up: VORLI_IDLE_MINUTES,
// minutes as a decimal number ("5", "0.5"); 0 turns the limit off.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace node {

constexpr const char* kIdleVariable = "VORLI_IDLE_MINUTES";
constexpr int kMostIdleMinutes = 24 * 60;

// The limit, zero for none; nothing for text that is not digits with at most one
// point (at most 3 digits after it) from 0 to kMostIdleMinutes.
std::optional<std::chrono::milliseconds> ParseIdleMinutes(std::string_view text);

}  // namespace node
