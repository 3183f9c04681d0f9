// poll(2) over the registered input sources.
#include "pc/host_io.h"

#include "pc/clock.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <vector>

namespace pc {
namespace {

struct Source {
  int fd;
  InputCallback callback;
  std::optional<SteadyTime> deadline;
  bool bringsInput = true;
};

std::map<int, Source> g_sources;
std::map<int, std::function<void()>> g_flushHooks;
std::function<void()> g_idleHook;
int g_nextId = 1;

std::optional<SteadyTime> EarliestDeadline() {
  std::optional<SteadyTime> earliest;
  for (auto& [id, s] : g_sources)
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
  for (auto& [id, s] : g_sources)
    if (s.deadline && *s.deadline <= now) due.push_back(id);
  for (int id : due) {
    auto it = g_sources.find(id);
    if (it == g_sources.end()) continue;
    it->second.deadline.reset();
    InputCallback cb = it->second.callback;
    cb(false);
  }
}

}  // namespace

int AddInputSource(int fd, InputCallback callback) {
  const int id = g_nextId++;
  g_sources[id] = Source{fd, std::move(callback), std::nullopt, true};
  return id;
}

int AddWakeSource(int fd, InputCallback callback) {
  const int id = AddInputSource(fd, std::move(callback));
  g_sources[id].bringsInput = false;
  return id;
}

void RemoveInputSource(int id) { g_sources.erase(id); }

void SetInputDeadline(int id, SteadyTime deadline) {
  if (auto it = g_sources.find(id); it != g_sources.end()) it->second.deadline = deadline;
}

void ClearInputDeadline(int id) {
  if (auto it = g_sources.find(id); it != g_sources.end()) it->second.deadline.reset();
}

bool HasInputSources() {
  for (const auto& [id, s] : g_sources)
    if (s.bringsInput) return true;
  return false;
}

int AddFlushHook(std::function<void()> hook) {
  const int id = g_nextId++;
  g_flushHooks[id] = std::move(hook);
  return id;
}

void RemoveFlushHook(int id) { g_flushHooks.erase(id); }

void FlushOutput() {
  for (auto& [id, hook] : g_flushHooks) hook();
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
  for (auto& [id, s] : g_sources) {
    fds.push_back(pollfd{s.fd, POLLIN, 0});
    ids.push_back(id);
  }
  const int ready = poll(fds.data(), fds.size(), timeout);
  if (ready < 0 && errno != EINTR) return false;

  for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    auto it = g_sources.find(ids[i]);
    if (it == g_sources.end()) continue;  // removed by an earlier callback
    InputCallback cb = it->second.callback;
    cb(true);
  }
  FireDeadlines();
  return true;
}

void SetIdleHook(std::function<void()> hook) { g_idleHook = std::move(hook); }

// Sleeping until just past the next timer tick wakes a tick-counting wait right
// when its count moves, not up to a tick later.
int MillisToNextTick() {
  const HostDateTime now = CurrentClock().Now();
  const int64_t nextTickNanos = TickStartNanos(int64_t{TicksSinceMidnight(now)} + 1);
  const int64_t millis = (nextTickNanos - now.nanosOfDay) / 1'000'000 + 1;
  return static_cast<int>(std::clamp<int64_t>(millis, 1, kTickMillis));
}

void HostIdle() {
  if (g_idleHook) {
    g_idleHook();
    return;
  }
  WaitForInput(MillisToNextTick());
}

void ResetHostIo() {
  g_sources.clear();
  g_flushHooks.clear();
  g_idleHook = nullptr;
}

}  // namespace pc
