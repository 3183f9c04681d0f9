// How long the door waits on its caller: VORLI_IDLE_MINUTES, how long a caller may
// send nothing before the door hangs up (minutes as a decimal number, "5", "0.5";
// 0 turns the limit off), and VORLI_WRITE_SECONDS, how long a caller may take none
// of the door's output before the door takes the line for dropped (seconds as a
// decimal number, "90", "0.5"; 0: as long as it takes).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace node {

constexpr const char* kIdleVariable = "VORLI_IDLE_MINUTES";
constexpr int kMostIdleMinutes = 24 * 60;
constexpr const char* kWriteVariable = "VORLI_WRITE_SECONDS";
constexpr int kMostWriteSeconds = 60 * 60;

// The limit, zero for none; nothing for text that is not digits with at most one
// point (at most 3 digits after it) from 0 to kMostIdleMinutes.
std::optional<std::chrono::milliseconds> ParseIdleMinutes(std::string_view text);
// The same for seconds, from 0 to kMostWriteSeconds.
std::optional<std::chrono::milliseconds> ParseWriteSeconds(std::string_view text);

}  // namespace node
