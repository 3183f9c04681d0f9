// Where `serve` finds the web page's files: web/ beside the program, as in the
// build tree, or the installed share/vorli/web reached from the program's bin/.
#include "node/host/web_root.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "node/host/bbs_records.h"
#include "support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

struct RootCase {
  const char* name;
  bool beside, installed;  // an index.html in web/ beside the program, in the installed place
  const char* found;       // "beside", "installed" or "" for none
};

class WebRootTest : public vorli_test::MachineTest, public ::testing::WithParamInterface<RootCase> {};

TEST_P(WebRootTest, TheFirstPlaceHoldingThePageIsTaken) {
  const RootCase& c = GetParam();
  const fs::path bin = dir_ / "prefix" / "bin";
  fs::create_directories(bin);
  const fs::path beside = bin / "web";
  const fs::path installed = (bin / node::host::kWebFromProgram).lexically_normal();
  // A place without the page does not count, even when the directory is there.
  fs::create_directories(beside);
  fs::create_directories(installed);
  if (c.beside) WriteFile("prefix/bin/web/index.html", "<html>");
  if (c.installed) WriteFile(fs::relative(installed / "index.html", dir_).string(), "<html>");
  const std::string found = c.found;
  if (found.empty()) {
    try {
      node::host::WebRoot(bin);
      ADD_FAILURE() << "found a place without the page";
    } catch (const node::host::HostError& e) {
      const std::string said = e.what();
      EXPECT_NE(said.find(beside.string()), std::string::npos) << said;
      EXPECT_NE(said.find(installed.string()), std::string::npos) << said;
      EXPECT_EQ(said.find('\n'), std::string::npos) << "one line";
    }
  } else {
    EXPECT_EQ(node::host::WebRoot(bin), found == "beside" ? beside : installed);
  }
}

INSTANTIATE_TEST_SUITE_P(Places, WebRootTest,
                         ::testing::Values(RootCase{"BesideTheProgram", true, false, "beside"},
                                           RootCase{"Installed", false, true, "installed"},
                                           RootCase{"BothBesideFirst", true, true, "beside"},
                                           RootCase{"Neither", false, false, ""}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(WebRootPlaceTest, TheInstalledPlaceIsBesideTheProgramsDirectoryUnderTheSamePrefix) {
  EXPECT_EQ((fs::path("/usr/bin") / node::host::kWebFromProgram).lexically_normal(), "/usr/share/vorli/web");
}

}  // namespace
