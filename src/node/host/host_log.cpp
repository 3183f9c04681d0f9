// Log lines, stamped with the local time unless the journal stamps them; outside
// text made printable; refusals summed up.
#include "node/host/host_log.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace node::host {
namespace {

struct State {
  bool stamp = true;
  bool started = false;  // serve's log is set up: its own failures are log lines too
};
State state;

std::string Now() {
  char text[32];
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local);
  return text;
}

constexpr char kHex[] = "0123456789abcdef";

std::string ByteEscape(uint8_t byte) { return {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]}; }

std::string CharacterEscape(uint32_t code) {
  std::string out = "\\u";
  for (int shift = code > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
  return out;
}

// Characters that change how a terminal or viewer shows the rest: C1 controls,
// zero-width and direction marks, line and paragraph separators, bidirectional
// embeddings, overrides and isolates, the word joiner and invisible operators,
// the byte-order mark, interlinear annotations.
bool Hidden(uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0xAD || (code >= 0x200B && code <= 0x200F) ||
         (code >= 0x2028 && code <= 0x202E) || (code >= 0x2060 && code <= 0x2069) || code == 0xFEFF ||
         (code >= 0xFFF9 && code <= 0xFFFB);
}

// The length of the valid UTF-8 sequence at `at` and its code point; 0 when the
// bytes there are none (a stray continuation, an overlong form, a surrogate,
// beyond U+10FFFF, cut short).
size_t DecodeUtf8(std::string_view text, size_t at, uint32_t& code) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const uint8_t lead = byte(0);
  size_t length;
  uint32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string Printable(std::string_view text, size_t most) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<uint8_t>(text[at]);
    std::string piece;
    size_t used = 1;
    uint32_t code = 0;
    if (byte >= 0x20 && byte < 0x7F) {
      piece = static_cast<char>(byte);
    } else if (byte < 0x80) {
      piece = ByteEscape(byte);  // C0 controls and DEL
    } else if ((used = DecodeUtf8(text, at, code)) == 0) {
      used = 1;
      piece = ByteEscape(byte);
    } else {
      piece = Hidden(code) ? CharacterEscape(code) : std::string(text.substr(at, used));
    }
    if (out.size() + piece.size() > most) {
      out += "... (" + std::to_string(text.size() - at) + " bytes more)";
      break;
    }
    out += piece;
    at += used;
  }
  return out;
}

void StampLogLines(bool stamp) {
  state.stamp = stamp;
  state.started = true;
}

bool LogStarted() { return state.started; }
bool LogLinesStamped() { return state.stamp; }

void Log(const std::string& who, const std::string& what) {
  const std::string when = state.stamp ? Now() : "";
  const std::string line = when + Printable(who) + ": " + Printable(what) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

RefusalSummary::RefusalSummary(LogClock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void RefusalSummary::Count(Counts& counts, const std::string& why) {
  ++counts.total;
  if (counts.byReason.size() < kMostReasons || counts.byReason.contains(why))
    ++counts.byReason[why];
  else
    ++counts.byReason["other"];
}

std::optional<std::string> RefusalSummary::Note(const std::string& address, const std::string& why) {
  const auto now = clock_();
  if (const auto found = byAddress_.find(address); found != byAddress_.end()) {
    Count(found->second, why);
    return std::nullopt;
  }
  if (byAddress_.size() < kMostSummedAddresses) {
    byAddress_.emplace(address, Counts{now, 0, {}});
    return address + " refused: " + why;
  }
  if (!others_) others_ = Counts{now, 0, {}};
  Count(*others_, why);  // the addresses themselves are not kept
  return std::nullopt;
}

std::string RefusalSummary::Summary(const std::string& from, const Counts& counts) {
  std::string reasons;
  for (const auto& [why, count] : counts.byReason)
    reasons += (reasons.empty() ? "" : ", ") + why + " " + std::to_string(count);
  return "refused " + std::to_string(counts.total) + " more from " + from + " in the last minute (" + reasons + ")";
}

std::vector<std::string> RefusalSummary::Take(bool all) {
  const auto now = clock_();
  std::vector<std::string> lines;
  for (auto it = byAddress_.begin(); it != byAddress_.end();) {
    if (!all && now < it->second.since + kWindow) {
      ++it;
      continue;
    }
    if (it->second.total > 0) lines.push_back(Summary(it->first, it->second));
    it = byAddress_.erase(it);
  }
  if (others_ && (all || now >= others_->since + kWindow)) {
    lines.push_back(Summary("addresses past the " + std::to_string(kMostSummedAddresses) + " followed", *others_));
    others_.reset();
  }
  return lines;
}

std::vector<std::string> RefusalSummary::Due() { return Take(false); }
std::vector<std::string> RefusalSummary::TakeAll() { return Take(true); }

std::optional<std::chrono::steady_clock::time_point> RefusalSummary::NextDue() const {
  std::optional<std::chrono::steady_clock::time_point> next;
  auto consider = [&next](std::chrono::steady_clock::time_point t) { next = next ? std::min(*next, t) : t; };
  for (const auto& [address, counts] : byAddress_) consider(counts.since + kWindow);
  if (others_) consider(others_->since + kWindow);
  return next;
}

}  // namespace node::host
