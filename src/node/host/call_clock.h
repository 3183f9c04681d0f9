// The call's clock: from the moment the log-on succeeds the caller's minutes count
// down, in the door as outside it. The door moves the end of the call with every
// transaction: a deposit takes minutes from the time left (the end comes nearer),
// a withdrawal gives minutes back (the end moves away). After the door the time
// left is what the door left less the whole minutes spent in it, never below 0,
// and the minutes used are what the call really took of the caller's time, so
// that the minutes a caller was given always equal the minutes used, plus what
// went into the account, plus the minutes left.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "node/host/days.h"
#include "node/host/levels.h"

namespace node::host {

// The host's clock: the steady clock, or a test's. Timers are its readings and
// poll time-outs only, which a clock faked for the process (faketime) speeds up too.
using HostClock = std::function<std::chrono::steady_clock::time_point()>;
HostClock SteadyHostClock();

class CallClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A caller who logged on at `loggedOn` with `timeLeft` minutes (USER.SL2's time
  // field from then on), of which this call may last `callMinutes` at most.
  CallClock(TimePoint loggedOn, int16_t timeLeft, int16_t callMinutes);

  // What the door is started with at `now`: the minutes of the log-on so far are
  // spent. `timeLeft` goes into USER.SL2, `callTime` into CONFIG.SL2; a call time
  // of 0 or less: the time is up before the door.
  struct DoorTimes {
    int16_t timeLeft = 0;
    int16_t callTime = 0;
  };
  DoorTimes DoorStarts(TimePoint now);
  // The time left as the door wrote it into USER.SL2.
  void DoorWrote(int16_t timeLeft) { doorLeft_ = timeLeft; }
  // When the call's time is up, after what the door has written so far.
  TimePoint End() const;

  // The call's account once the door ended at `ended` leaving `doorLeft` in
  // USER.SL2: the minutes the call used (the log-on's and the door's) and the
  // time left after it. Time after the end is not counted (a door ends a moment
  // after it is told to).
  struct Account {
    int minutesUsed = 0;
    int16_t timeLeft = 0;
  };
  Account Settle(TimePoint ended, int16_t doorLeft);

 private:
  TimePoint loggedOn_;
  int16_t timeLeft_, callMinutes_;
  int logonMinutes_ = 0;       // whole minutes spent before the door
  int16_t doorStartLeft_ = 0;  // USER.SL2's time field as the door started
  int16_t doorLeft_ = 0;       // as the door last wrote it
};

// The caller's time at log-on (TimeAtLogOn for the caller's level), under the day
// file's lock and, inside it, the user record's: USER.SL2's time field and the
// caller's day entry are written. A refused caller's are written too (a new date
// is kept; nothing else changes).
LogOnTime TakeLogOnTime(const LevelsTable& levels, const std::filesystem::path& userFile,
                        const std::filesystem::path& daysFile, uint32_t user, const Date& today);
// After the call: USER.SL2's time field becomes the account's time left (under
// the record's lock) and its minutes used are added to the caller's day entry.
void RecordCall(const std::filesystem::path& userFile, const std::filesystem::path& daysFile, uint32_t user,
                const DayEntry& day, const CallClock::Account& account);

}  // namespace node::host
