// Exit steps, Halt and the run-time error stop.
#include "pc/stops.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/crt.h"

namespace pc {
namespace {

struct State {
  std::vector<std::function<void()>> exitSteps;
  std::vector<std::function<void()>> hostCleanups;
  bool halting = false;
  bool throws = false;  // Halt throws Halted instead of ending the process
};
State state;

// Raised from the SIGINT handler, so a plain flag outside the state.
volatile std::sig_atomic_t breakRaised = 0;

// A Halt raised while the exit steps run: caught by the running stop.
struct NestedHalt {
  int code;
};

}  // namespace

void InstallExitStep(std::function<void()> step) { state.exitSteps.push_back(std::move(step)); }

void Halt(int code) {
  if (state.halting) throw NestedHalt{code};
  state.halting = true;
  while (!state.exitSteps.empty()) {
    auto step = std::move(state.exitSteps.back());
    state.exitSteps.pop_back();
    try {
      step();
    } catch (const NestedHalt& nested) {
      code = nested.code;
    }
  }
  RunHostCleanups();
  state.halting = false;
  if (state.throws) throw Halted{code};
  std::fflush(nullptr);
  _exit(code & 0xFF);
}

void RunError(int code) {
  crt::WriteLn("Runtime error " + std::to_string(code));
  Halt(code);
}

void SetHaltThrows(bool throws) { state.throws = throws; }

bool Stopping() { return state.halting; }

void AddHostCleanup(std::function<void()> cleanup) { state.hostCleanups.push_back(std::move(cleanup)); }

void RunHostCleanups() {
  // Last added first, like the exit steps; each runs once.
  while (!state.hostCleanups.empty()) {
    auto cleanup = std::move(state.hostCleanups.back());
    state.hostCleanups.pop_back();
    cleanup();
  }
}

void ResetStops() {
  const bool throws = state.throws;  // how a stop ends is the test's choice, kept over starts
  state = {};
  state.throws = throws;
  breakRaised = 0;
}

void RaiseBreak() { breakRaised = 1; }
bool BreakPending() { return breakRaised != 0; }
void ClearBreak() { breakRaised = 0; }

}  // namespace pc
