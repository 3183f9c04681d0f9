// The call's clock over an injected time: every figure in whole minutes from the
// log-on's success.
#include "node/host/call_clock.h"

#include <algorithm>

#include "node/host/days.h"
#include "node/host/user_records.h"

namespace node::host {
namespace {

using std::chrono::minutes;

int WholeMinutes(std::chrono::steady_clock::duration d) {
  return static_cast<int>(std::max<long long>(0, std::chrono::duration_cast<minutes>(d).count()));
}

}  // namespace

HostClock SteadyHostClock() {
  return [] { return std::chrono::steady_clock::now(); };
}

CallClock::CallClock(TimePoint loggedOn, int16_t timeLeft, int16_t callMinutes)
    : loggedOn_(loggedOn),
      timeLeft_(std::max<int16_t>(timeLeft, 0)),
      callMinutes_(std::clamp<int16_t>(callMinutes, 0, std::max<int16_t>(timeLeft, 0))),
      doorStartLeft_(timeLeft_),
      doorLeft_(timeLeft_) {}

CallClock::DoorTimes CallClock::DoorStarts(TimePoint now) {
  logonMinutes_ = std::min(WholeMinutes(now - loggedOn_), int{callMinutes_});
  doorStartLeft_ = static_cast<int16_t>(timeLeft_ - logonMinutes_);
  doorLeft_ = doorStartLeft_;
  return {doorStartLeft_, static_cast<int16_t>(callMinutes_ - logonMinutes_)};
}

CallClock::TimePoint CallClock::End() const {
  return loggedOn_ + minutes(int{callMinutes_} + int{doorLeft_} - int{doorStartLeft_});
}

CallClock::Account CallClock::Settle(TimePoint ended, int16_t doorLeft) {
  doorLeft_ = doorLeft;
  const int total = WholeMinutes(std::min(ended, End()) - loggedOn_);
  const int inDoor = std::max(0, total - logonMinutes_);
  // Minutes the door was told it had but that the clock had already spent are
  // not used twice: the door's time left, once below 0, is 0.
  Account a;
  a.minutesUsed = logonMinutes_ + std::min(inDoor, std::max(0, int{doorLeft}));
  a.timeLeft = TimeLeftAfterCall(doorLeft, inDoor);
  return a;
}

LogOnTime TakeLogOnTime(const LevelsTable& levels, const std::filesystem::path& userFile,
                        const std::filesystem::path& daysFile, uint32_t user, const Date& today) {
  LogOnTime time;
  const UserEntry caller = ReadUser(userFile, user);
  UpdateDay(daysFile, caller.name, [&](const std::optional<DayEntry>& last) {
    ChangeUser(userFile, user, [&](UserEntry& u) {
      time = TimeAtLogOn(levels.For(u.accessLevel), u.name, u.timeLeft, last, today);
      u.timeLeft = time.timeLeft;
    });
    return time.day;
  });
  return time;
}

void RecordCall(const std::filesystem::path& userFile, const std::filesystem::path& daysFile, uint32_t user,
                const DayEntry& day, const CallClock::Account& account) {
  ChangeUser(userFile, user, [&](UserEntry& u) { u.timeLeft = account.timeLeft; });
  UpdateDay(daysFile, day.name,
            [&](const std::optional<DayEntry>& last) { return AfterCall(last.value_or(day), account.minutesUsed); });
}

}  // namespace node::host
