// VORLI_IDLE_MINUTES and VORLI_WRITE_SECONDS read as exact thousandths of their unit.
#include "node/idle_setting.h"

namespace node {
namespace {

constexpr int kMostDecimals = 3;
constexpr long kMillisPerMinute = 60'000;
constexpr long kMillisPerSecond = 1'000;

// Digits with at most one point and kMostDecimals digits after it, from 0 to
// `most` units of `unitMillis` each.
std::optional<std::chrono::milliseconds> ParseDecimal(std::string_view text, long unitMillis, long most) {
  long whole = 0, thousandths = 0;
  int decimals = -1;  // -1: before the point
  bool digits = false;
  for (char c : text) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    if (decimals < 0) {
      whole = whole * 10 + (c - '0');
      if (whole > most) return std::nullopt;
    } else {
      if (++decimals > kMostDecimals) return std::nullopt;
      thousandths = thousandths * 10 + (c - '0');
    }
  }
  if (!digits) return std::nullopt;
  for (int d = decimals < 0 ? 0 : decimals; d < kMostDecimals; ++d) thousandths *= 10;
  const long millis = whole * unitMillis + thousandths * unitMillis / 1000;
  if (millis > most * unitMillis) return std::nullopt;
  return std::chrono::milliseconds(millis);
}

}  // namespace

std::optional<std::chrono::milliseconds> ParseIdleMinutes(std::string_view text) {
  return ParseDecimal(text, kMillisPerMinute, kMostIdleMinutes);
}

std::optional<std::chrono::milliseconds> ParseWriteSeconds(std::string_view text) {
  return ParseDecimal(text, kMillisPerSecond, kMostWriteSeconds);
}

}  // namespace node
