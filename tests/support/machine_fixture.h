// A fresh machine for every test: no local console, stops caught as exceptions,
// a temporary directory that is the current directory while the test runs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pc/stops.h"

namespace vorli_test {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file below the temporary directory (parents made as needed).
  void WriteFile(const std::string& relative, const std::string& bytes);
  std::string ReadFile(const std::string& relative) const;

  // Runs `body` and answers the exit code it stopped with; fails the test if it returned.
  template <typename Body>
  int ExitCodeOf(Body&& body) {
    try {
      body();
    } catch (const pc::Halted& h) {
      return h.code;
    }
    ADD_FAILURE() << "expected a stop";
    return -1;
  }

  std::filesystem::path dir_;
  // Where dir_ is made: a fixture that needs another file system sets it in its constructor.
  std::filesystem::path tempParent_ = "/tmp";

 private:
  std::filesystem::path oldCwd_;
};

// The screen rows as text, trailing blanks removed, each ended by '\n'.
std::string ScreenText();
// The first `rows` rows, the same way; and whether every row from `row` (0-based) on is blank.
std::string ScreenLines(int rows);
bool BlankFrom(int row);

}  // namespace vorli_test
