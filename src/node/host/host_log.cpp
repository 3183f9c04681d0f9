// Log lines, stamped with the local time unless the journal stamps them.
#include "node/host/host_log.h"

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

}  // namespace

void StampLogLines(bool stamp) {
  state.stamp = stamp;
  state.started = true;
}

bool LogStarted() { return state.started; }

void Log(const std::string& who, const std::string& what) {
  const std::string when = state.stamp ? Now() : "";
  std::fprintf(stderr, "%s%s: %s\n", when.c_str(), who.c_str(), what.c_str());
  std::fflush(stderr);
}

}  // namespace node::host
