// The node host's log: one line per event on standard error (or the --log file),
// "WHEN WHO: WHAT", without the time stamp under systemd, whose journal stamps
// each line itself. Every line is printable whatever outside text it quotes (an
// SSH banner, an HTTP header, a library's message), and refusals of connections
// that never log on are summed up per address instead of logged one by one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node::host {

// Past this many bytes of a line's text, the rest is cut ("..." and how much).
constexpr size_t kMostLoggedText = 1024;

// `text` as it may stand in one log line: printable ASCII and valid UTF-8 of
// printable characters as they are; every other byte, control character (C0,
// DEL, C1), line or paragraph separator, bidirectional control, zero-width or
// byte-order mark escaped (\x1b for a byte, \u202e for a character), so that
// nothing in it moves a terminal's cursor, changes its colours, hides text,
// reorders it or splits the line. Cut after `most` bytes of the result, at a
// whole escape or character. A backslash stays as it is.
std::string Printable(std::string_view text, size_t most = kMostLoggedText);

// Whether lines carry their own time stamp (the default: yes); from then on the
// command's own failure is a log line too (LogStarted).
void StampLogLines(bool stamp);
bool LogLinesStamped();
bool LogStarted();
// One line: WHO and WHAT each made Printable.
void Log(const std::string& who, const std::string& what);

using LogClock = std::function<std::chrono::steady_clock::time_point()>;

// The refusals of connections that never logged on (a limit reached, a failed
// handshake), summed up per address and minute: the first refusal from an
// address is logged as it comes; the others within the minute from it are only
// counted, by reason, and logged as one line when the minute is over:
//   "refused 6721 more from 127.0.0.1 in the last minute (too many in log-on 6721)".
// At most kMostSummedAddresses addresses are followed at once; refusals from
// others in that time are summed up together in one line a minute. So whatever
// clients that never log on do, each address followed adds at most two lines per
// minute it is followed, and all the others one, each at most kMostLoggedText
// bytes (with 64 followed: some 130 lines, about 15 KB, a minute at the very
// most). Only bookkeeping: the caller logs the lines it is given; the clock is
// injectable.
class RefusalSummary {
 public:
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr size_t kMostSummedAddresses = 64;
  static constexpr size_t kMostReasons = 8;  // per address; more are counted as "other"

  explicit RefusalSummary(LogClock clock = {});

  // A refusal of a connection from `address` for `why`: the line to log now
  // ("ADDRESS refused: WHY"), or nothing when it is only counted.
  std::optional<std::string> Note(const std::string& address, const std::string& why);
  // The summing-up lines of every minute that is over, and forgets those addresses.
  std::vector<std::string> Due();
  // Every summing-up line still held, minute over or not (the server's stop).
  std::vector<std::string> TakeAll();
  // When Due next has a line to give (the accept loop's poll timeout); nothing
  // when nothing is held.
  std::optional<std::chrono::steady_clock::time_point> NextDue() const;

 private:
  struct Counts {
    std::chrono::steady_clock::time_point since;
    long total = 0;
    std::map<std::string, long> byReason;
  };
  static void Count(Counts& counts, const std::string& why);
  static std::string Summary(const std::string& from, const Counts& counts);
  std::vector<std::string> Take(bool all);

  LogClock clock_;
  std::map<std::string, Counts> byAddress_;
  std::optional<Counts> others_;  // refusals from addresses beyond the ones followed
};

}  // namespace node::host
