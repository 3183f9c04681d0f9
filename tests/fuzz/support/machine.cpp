// The fuzz targets' machine: a temporary directory made once, a stepping clock, a
// power-on per input, and crash inputs kept where libFuzzer says.
#include "support/machine.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/host_io.h"
#include "pc/machine.h"
#include "pc/stops.h"

namespace vorli_fuzz {
namespace {

namespace fs = std::filesystem;

// A little more than one BIOS tick (54.9254 ms), so every reading moves the count by one.
constexpr int64_t kTickNanos = 55'000'000;
constexpr pc::HostDateTime kStart{2026, 6, 15, 12 * 3'600'000'000'000LL};

class SteppingClock final : public pc::Clock {
 public:
  pc::HostDateTime Now() override {
    const pc::HostDateTime t = now_;
    now_.nanosOfDay += kTickNanos;
    if (now_.nanosOfDay >= pc::kNanosPerDay) {
      now_.nanosOfDay -= pc::kNanosPerDay;
      ++now_.day;  // far enough from the month's end for any run
    }
    return t;
  }
  void Restart() { now_ = kStart; }

 private:
  pc::HostDateTime now_ = kStart;
};

SteppingClock g_clock;

void RemoveTempDir() {
  std::error_code ignored;
  fs::current_path(fs::temp_directory_path(), ignored);
  fs::remove_all(TempDir(), ignored);
}

}  // namespace

const fs::path& TempDir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "vorli-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    setenv("VORLI_DRIVE_C", pattern.c_str(), 1);
    return fs::path(pattern);
  }();
  static const bool removedAtExit = std::atexit(RemoveTempDir) == 0;
  (void)removedAtExit;
  return dir;
}

Machine::Machine() : oldCwd_(fs::current_path()) {
  for (const fs::directory_entry& entry : fs::directory_iterator(TempDir())) fs::remove_all(entry.path());
  fs::current_path(TempDir());
  g_clock.Restart();
  pc::SetClock(&g_clock);
  pc::SetHaltThrows(true);
  pc::StartMachine(pc::LocalConsole::kNone);
  pc::SetIdleHook([] {});
}

Machine::~Machine() { fs::current_path(oldCwd_); }

void WriteFile(const std::string& relative, std::string_view bytes) {
  const fs::path path = TempDir() / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

}  // namespace vorli_fuzz

// A crashing input is written while the temporary directory is current: a relative
// (or missing) artifact prefix is made absolute before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  constexpr std::string_view kPrefix = "-artifact_prefix=";
  static std::vector<std::string> texts;
  static std::vector<char*> args;
  const std::string here = std::filesystem::current_path().string() + "/";
  bool given = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (arg.rfind(kPrefix, 0) == 0) {
      given = true;
      if (arg.size() == kPrefix.size() || arg[kPrefix.size()] != '/') arg.insert(kPrefix.size(), here);
    }
    texts.push_back(std::move(arg));
  }
  if (!given) texts.push_back(std::string(kPrefix) + here);
  for (std::string& text : texts) args.push_back(text.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(texts.size());
  *argv = args.data();
  return 0;
}
