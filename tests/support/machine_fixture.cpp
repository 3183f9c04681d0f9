// Test machine set-up and temporary directories.
#include "support/machine_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "pc/machine.h"
#include "pc/screen.h"

namespace vorli_test {

void MachineTest::SetUp() {
  std::string pattern = (tempParent_ / "vorli-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
  dir_ = pattern;
  oldCwd_ = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  pc::SetHaltThrows(true);
  pc::StartMachine(pc::LocalConsole::kNone);
}

void MachineTest::TearDown() {
  pc::StartMachine(pc::LocalConsole::kNone);  // closes what the test left open
  std::filesystem::current_path(oldCwd_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void MachineTest::WriteFile(const std::string& relative, const std::string& bytes) {
  const auto path = dir_ / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string MachineTest::ReadFile(const std::string& relative) const {
  std::ifstream in(dir_ / relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ScreenLines(int rows) {
  std::string text;
  for (int row = 0; row < rows && row < pc::kScreenRows; ++row) {
    text += pc::TheScreen().RowText(row);
    text += '\n';
  }
  return text;
}

std::string ScreenText() { return ScreenLines(pc::kScreenRows); }

bool BlankFrom(int row) {
  for (; row < pc::kScreenRows; ++row)
    if (!pc::TheScreen().RowText(row).empty()) return false;
  return true;
}

}  // namespace vorli_test
