// VORLI_IDLE_MINUTES read as exact thousandths of a minute.
#include "node/idle_setting.h"

namespace node {
namespace {

constexpr int kMostDecimals = 3;
constexpr long kMillisPerMinute = 60'000;

}  // namespace

std::optional<std::chrono::milliseconds> ParseIdleMinutes(std::string_view text) {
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
      if (whole > kMostIdleMinutes) return std::nullopt;
    } else {
      if (++decimals > kMostDecimals) return std::nullopt;
      thousandths = thousandths * 10 + (c - '0');
    }
  }
  if (!digits) return std::nullopt;
  for (int d = decimals < 0 ? 0 : decimals; d < kMostDecimals; ++d) thousandths *= 10;
  const long millis = whole * kMillisPerMinute + thousandths * kMillisPerMinute / 1000;
  if (millis > kMostIdleMinutes * kMillisPerMinute) return std::nullopt;
  return std::chrono::milliseconds(millis);
}

}  // namespace node
