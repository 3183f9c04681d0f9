// Exit steps, Halt and the run-time error stop.
#include "pc/stops.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "pc/crt.h"

namespace pc {
namespace {

std::vector<std::function<void()>> g_exitSteps;
std::vector<std::function<void()>> g_hostCleanups;
bool g_halting = false;
bool g_throws = false;
volatile std::sig_atomic_t g_break = 0;

// A Halt raised while the exit steps run: caught by the running stop.
struct NestedHalt {
  int code;
};

}  // namespace

void InstallExitStep(std::function<void()> step) { g_exitSteps.push_back(std::move(step)); }

void Halt(int code) {
  if (g_halting) throw NestedHalt{code};
  g_halting = true;
  while (!g_exitSteps.empty()) {
    auto step = std::move(g_exitSteps.back());
    g_exitSteps.pop_back();
    try {
      step();
    } catch (const NestedHalt& nested) {
      code = nested.code;
    }
  }
  RunHostCleanups();
  g_halting = false;
  if (g_throws) throw Halted{code};
  std::fflush(nullptr);
  _exit(code & 0xFF);
}

void RunError(int code) {
  crt::WriteLn("Runtime error " + std::to_string(code));
  Halt(code);
}

void SetHaltThrows(bool throws) { g_throws = throws; }

bool Stopping() { return g_halting; }

void AddHostCleanup(std::function<void()> cleanup) { g_hostCleanups.push_back(std::move(cleanup)); }

void RunHostCleanups() {
  // Last added first, like the exit steps; each runs once.
  while (!g_hostCleanups.empty()) {
    auto cleanup = std::move(g_hostCleanups.back());
    g_hostCleanups.pop_back();
    cleanup();
  }
}

void ResetStops() {
  g_exitSteps.clear();
  g_hostCleanups.clear();
  g_halting = false;
  g_break = 0;
}

void RaiseBreak() { g_break = 1; }
bool BreakPending() { return g_break != 0; }
void ClearBreak() { g_break = 0; }

}  // namespace pc
