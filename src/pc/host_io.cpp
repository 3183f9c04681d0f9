// poll(2) over the registered input sources.
#include "pc/host_io.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "pc/clock.h"

namespace pc {
namespace {

struct Source {
  int fd;
  InputCallback callback;
  std::optional<SteadyTime> deadline;
  bool bringsInput = true;
  bool output = false;  // watched for room to write, not for input
  bool wanted = false;  // an output source: polled only while this is set
};

struct State {
  std::map<int, Source> sources;
  std::map<int, std::function<void()>> flushHooks;
  std::function<void()> idleHook;
  int nextId = 1;                              // of sources and flush hooks alike
  uint64_t readingsAtLastIdle = ~uint64_t{0};  // the clock readings when the last release ended
};
State state;

std::optional<SteadyTime> EarliestDeadline() {
  std::optional<SteadyTime> earliest;
  for (auto& [id, s] : state.sources)
    if (s.deadline && (!earliest || *s.deadline < *earliest)) earliest = s.deadline;
  return earliest;
}

int MillisUntil(SteadyTime when) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Calls every source whose deadline has passed.
void FireDeadlines() {
  const SteadyTime now = std::chrono::steady_clock::now();
  std::vector<int> due;
  for (auto& [id, s] : state.sources)
    if (s.deadline && *s.deadline <= now) due.push_back(id);
  for (int id : due) {
    auto it = state.sources.find(id);
    if (it == state.sources.end()) continue;
    it->second.deadline.reset();
    InputCallback cb = it->second.callback;
    cb(false);
  }
}

}  // namespace

int AddInputSource(int fd, InputCallback callback) {
  const int id = state.nextId++;
  state.sources[id] = Source{fd, std::move(callback), std::nullopt, true};
  return id;
}

int AddWakeSource(int fd, InputCallback callback) {
  const int id = AddInputSource(fd, std::move(callback));
  state.sources[id].bringsInput = false;
  return id;
}

int AddOutputSource(int fd, InputCallback callback) {
  const int id = AddWakeSource(fd, std::move(callback));
  state.sources[id].output = true;
  return id;
}

void SetOutputWanted(int id, bool wanted) {
  if (auto it = state.sources.find(id); it != state.sources.end()) it->second.wanted = wanted;
}

void RemoveInputSource(int id) { state.sources.erase(id); }

void SetInputDeadline(int id, SteadyTime deadline) {
  if (auto it = state.sources.find(id); it != state.sources.end()) it->second.deadline = deadline;
}

void ClearInputDeadline(int id) {
  if (auto it = state.sources.find(id); it != state.sources.end()) it->second.deadline.reset();
}

bool HasInputSources() {
  for (const auto& [id, s] : state.sources)
    if (s.bringsInput) return true;
  return false;
}

int AddFlushHook(std::function<void()> hook) {
  const int id = state.nextId++;
  state.flushHooks[id] = std::move(hook);
  return id;
}

void RemoveFlushHook(int id) { state.flushHooks.erase(id); }

void FlushOutput() {
  for (auto& [id, hook] : state.flushHooks) hook();
}

bool WaitForInput(int timeoutMillis) {
  FlushOutput();
  if (!HasInputSources() && timeoutMillis < 0) return false;

  int timeout = timeoutMillis;
  if (auto deadline = EarliestDeadline()) {
    const int untilDeadline = MillisUntil(*deadline);
    timeout = timeout < 0 ? untilDeadline : std::min(timeout, untilDeadline);
  }

  std::vector<pollfd> fds;
  std::vector<int> ids;
  for (auto& [id, s] : state.sources) {
    if (s.output && !s.wanted) continue;
    fds.push_back(pollfd{s.fd, static_cast<short>(s.output ? POLLOUT : POLLIN), 0});
    ids.push_back(id);
  }
  const int ready = poll(fds.data(), fds.size(), timeout);
  if (ready < 0 && errno != EINTR) return false;

  for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    auto it = state.sources.find(ids[i]);
    if (it == state.sources.end()) continue;  // removed by an earlier callback
    InputCallback cb = it->second.callback;
    cb(true);
  }
  FireDeadlines();
  return true;
}

void SetIdleHook(std::function<void()> hook) { state.idleHook = std::move(hook); }

// Sleeping until just past the next timer tick wakes a tick-counting wait right
// when its count moves, not up to a tick later.
int MillisToNextTick() {
  const HostDateTime now = CurrentClock().Now();
  const int64_t nextTickNanos = TickStartNanos(int64_t{TicksSinceMidnight(now)} + 1);
  const int64_t millis = (nextTickNanos - now.nanosOfDay) / 1'000'000 + 1;
  return static_cast<int>(std::clamp<int64_t>(millis, 1, kTickMillis));
}

void HostIdle() {
  if (state.idleHook) {
    state.idleHook();
    return;
  }
  // A loop that only polls for a key has not looked at the clock since its last
  // release: nothing but input can end it, so it sleeps until input comes. One
  // that counts ticks wakes just past the next one.
  const bool keyWaitOnly = ClockReadings() == state.readingsAtLastIdle && HasInputSources();
  if (!keyWaitOnly || !WaitForInput(-1)) WaitForInput(MillisToNextTick());
  state.readingsAtLastIdle = ClockReadings();
}

void ResetHostIo() {
  const int nextId = state.nextId;  // an id is never given twice, so a stale one removes nothing
  state = {};
  state.nextId = nextId;
}

}  // namespace pc
