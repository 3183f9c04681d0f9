// A sample BBS of four nodes at DIR/bbs for each test, in use as drive C: for the
// node host's code in the test process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "node/host/bbs_records.h"
#include "node/sample_bbs.h"
#include "support/machine_fixture.h"

namespace vorli_test {

class SampleBbsTest : public MachineTest {
 protected:
  static constexpr int kSampleNodes = 4;
  void SetUp() override {
    MachineTest::SetUp();
    bbs_ = std::filesystem::absolute(dir_ / "bbs");
    ASSERT_TRUE(sample::WriteSampleBbs(bbs_.string(), kSampleNodes));
    node::host::UseBbsDirectory(bbs_);
  }
  std::filesystem::path bbs_;
};

}  // namespace vorli_test
