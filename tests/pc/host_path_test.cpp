// DOS names to host paths: separators, drive letters, case-blind components, and
// the missing-file / missing-directory answers that follow from the mapping.
#include "pc/host_path.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>

#include "pc/dos.h"
#include "support/machine_fixture.h"

namespace {

namespace err = pc::doserr;

class HostPathTest : public vorli_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    unsetenv("VORLI_DRIVE_C");
    unsetenv("VORLI_DRIVE_D");
  }
  void TearDown() override {
    unsetenv("VORLI_DRIVE_C");
    unsetenv("VORLI_DRIVE_D");
    MachineTest::TearDown();
  }
  std::string Dir(const char* relative = "") const { return (dir_ / relative).string(); }
};

TEST_F(HostPathTest, ComponentsAreFoundWhateverTheirCase) {
  WriteFile("data/User.sl2", "u");
  WriteFile("Doors/VORLI/vorli.cfg", "c");
  const struct {
    const char* dos;
    const char* host;
  } cases[] = {
      {"DATA\\USER.SL2", "data/User.sl2"},
      {"data\\user.SL2", "data/User.sl2"},
      {"doors\\vorli\\VORLI.CFG", "Doors/VORLI/vorli.cfg"},
      {"DATA\\\\NEW.DAT", "data/NEW.DAT"},    // an absent file keeps its name; empty parts drop
      {"NODIR\\USER.SL2", "NODIR/USER.SL2"},  // an absent directory too
      {".\\DATA\\..\\DATA\\USER.SL2", "./data/../data/User.sl2"},
      {"DATA\\", "data/"},  // still names the directory
  };
  for (const auto& c : cases) {
    const pc::HostPath p = pc::MapDosPath(c.dos);
    EXPECT_EQ(p.error, err::kOk) << c.dos;
    EXPECT_EQ(p.path, c.host) << c.dos;
  }
  std::string absolute = Dir() + "/DATA/USER.SL2";  // from the root, in DOS spelling
  std::replace(absolute.begin(), absolute.end(), '/', '\\');
  EXPECT_EQ(pc::MapDosPath(absolute).path, Dir("data/User.sl2"));
}

TEST_F(HostPathTest, DriveLettersMapBelowTheirDirectory) {
  WriteFile("bbs/Config.SL2", "c");
  ASSERT_EQ(setenv("VORLI_DRIVE_C", Dir("bbs").c_str(), 1), 0);
  const struct {
    const char* dos;
    std::string host;
  } cases[] = {
      {"C:", Dir("bbs")},
      {"c:\\", Dir("bbs") + "/"},
      {"C:CONFIG.SL2", Dir("bbs/Config.SL2")},
      {"c:\\config.sl2", Dir("bbs/Config.SL2")},
      {"C:/CONFIG.SL2", Dir("bbs/Config.SL2")},
  };
  for (const auto& c : cases) {
    const pc::HostPath p = pc::MapDosPath(c.dos);
    EXPECT_EQ(p.error, err::kOk) << c.dos;
    EXPECT_EQ(p.path, c.host) << c.dos;
  }
  EXPECT_EQ(pc::MapDosPath("D:\\CONFIG.SL2").error, err::kPathNotFound);  // no such drive
  EXPECT_EQ(pc::MapDosPath("d:").error, err::kPathNotFound);
  uint16_t h = 0;
  EXPECT_EQ(pc::dos::Open("D:\\CONFIG.SL2", pc::openmode::kRead, h), err::kPathNotFound);
  unsetenv("VORLI_DRIVE_C");
  EXPECT_EQ(pc::MapDosPath("C:CONFIG.SL2").error, err::kPathNotFound);
}

TEST_F(HostPathTest, MissingFileIsTwoAndMissingDirectoryIsThree) {
  WriteFile("data/User.sl2", "user");
  ASSERT_EQ(setenv("VORLI_DRIVE_C", Dir().c_str(), 1), 0);
  const struct {
    const char* dos;
    uint16_t code;
  } cases[] = {
      {"C:\\DATA\\USER.SL2", err::kOk},
      {"DATA\\user.sl2", err::kOk},
      {"C:\\DATA\\NOUSER.SL2", err::kFileNotFound},
      {"C:\\NODATA\\USER.SL2", err::kPathNotFound},
      {"DATA\\USER.SL2\\X", err::kPathNotFound},
  };
  for (const auto& c : cases) {
    uint16_t h = 0;
    EXPECT_EQ(pc::dos::Open(c.dos, pc::openmode::kRead, h), c.code) << c.dos;
    if (c.code != err::kOk) continue;
    char buf[8] = {};
    uint16_t done = 0;
    EXPECT_EQ(pc::dos::Read(h, buf, sizeof buf, done), err::kOk);
    EXPECT_EQ(std::string(buf, done), "user");
    EXPECT_EQ(pc::dos::Close(h), err::kOk);
  }
  pc::FoundFile found;
  EXPECT_EQ(pc::dos::FindFirst("C:\\data\\*.SL2", 0, found), err::kOk);
  EXPECT_EQ(found.name, "User.sl2");
  EXPECT_EQ(pc::dos::FindFirst("C:\\NODATA\\*.SL2", 0, found), err::kPathNotFound);
}

}  // namespace
