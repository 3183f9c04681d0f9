// A powered-on machine for the fuzz targets: stops caught as exceptions, one
// temporary directory (drive C: and the current directory) for the whole run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorli_fuzz {

// Made on the first call, with VORLI_DRIVE_C naming it; removed when the run ends.
const std::filesystem::path& TempDir();

// The machine for one input: powered on afresh, with the temporary directory empty
// and current until it goes (libFuzzer's own paths may be relative). The clock moves
// one tick per reading and giving time away costs nothing, so that no wait of the
// door takes real time, whichever timer it uses.
class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

 private:
  std::filesystem::path oldCwd_;
};

// Writes a file below the temporary directory, parents made as needed.
void WriteFile(const std::string& relative, std::string_view bytes);

}  // namespace vorli_fuzz
