// `vorli-node accounts check --shared` on this host's own file system: one
// directory, and one directory through a second path, keep up; two directories
// that are not one are told apart; a directory without room for the probe is
// told as such. (Across two mounts of a network volume, tools/two-mounts.sh.)
#include "node/host/shared_check.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "node/host/accounts.h"
#include "node/host/usage.h"
#include "node/sample_bbs.h"

namespace {

namespace fs = std::filesystem;
using node::host::ParseAccountsCommand;

class SharedCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorli-shared-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    ASSERT_TRUE(sample::WriteSampleBbs((dir_ / "bbs").string(), 1));
  }
  void TearDown() override { fs::remove_all(dir_); }

  int Run(const std::vector<std::string>& args, std::string& out) const {
    std::ostringstream text;
    const int code = node::host::RunAccounts(ParseAccountsCommand(args), text);
    out = text.str();
    return code;
  }
  // Nothing of the probe is left behind in the door's directory.
  void ExpectNoProbeLeft() const {
    for (const auto& entry : fs::directory_iterator(dir_ / "bbs/DOOR"))
      EXPECT_EQ(entry.path().filename().string().find("shared-check"), std::string::npos) << entry.path();
  }

  fs::path dir_;
};

TEST_F(SharedCheckTest, OneDirectoryThroughOneOrTwoPathsKeepsUp) {
  fs::create_directory_symlink(dir_ / "bbs", dir_ / "second");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", "--shared", (dir_ / "bbs").string()},
        std::vector<std::string>{"check", "--shared", (dir_ / "bbs").string(), (dir_ / "second").string()}}) {
    std::string out;
    EXPECT_EQ(Run(args, out), node::host::kSharedKeepsUp) << out;
    EXPECT_NE(out.find(": keeps up: 40 writes seen at once under the lock, 20 appends"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    ExpectNoProbeLeft();
  }
}

TEST_F(SharedCheckTest, TwoDirectoriesThatAreNotOneFallBehind) {
  fs::create_directories(dir_ / "other/DOOR");
  std::ostringstream out;
  EXPECT_EQ(node::host::CheckShared(dir_ / "bbs/DOOR", dir_ / "other/DOOR", out), node::host::kSharedFallsBehind);
  EXPECT_NE(out.str().find("the probe file made through one path cannot be opened through the other"),
            std::string::npos)
      << out.str();
  ExpectNoProbeLeft();
}

TEST_F(SharedCheckTest, ADirectoryWithoutTheProbeFileIsUnusable) {
  std::ostringstream out;
  EXPECT_EQ(node::host::CheckShared(dir_ / "no such door", std::nullopt, out), node::host::kSharedUnusable);
  EXPECT_NE(out.str().find("cannot make the probe file"), std::string::npos) << out.str();
}

TEST_F(SharedCheckTest, TheSecondPathIsOnlyForTheSharedCheck) {
  const std::string bbs = (dir_ / "bbs").string();
  EXPECT_EQ(ParseAccountsCommand({"check", "--shared", bbs, "/mnt/x"}).second, fs::path("/mnt/x"));
  EXPECT_FALSE(ParseAccountsCommand({"check", "--shared", bbs}).second);
  EXPECT_TRUE(ParseAccountsCommand({"check", "--shared", bbs}).shared);
  EXPECT_THROW(ParseAccountsCommand({"check", bbs, "/mnt/x"}), node::host::UsageError);
  EXPECT_THROW(ParseAccountsCommand({"list", "--shared", bbs}), node::host::UsageError);
  EXPECT_THROW(ParseAccountsCommand({"check", "--shared", bbs, "/mnt/x", "/mnt/y"}), node::host::UsageError);
}

}  // namespace
