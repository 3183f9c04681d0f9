// Finding CONFIG.SL2, its size and format checks, NODES.SL2 completion and the
// configuration record written back.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>

#include "bbs_fixture.h"
#include "common/record_fields.h"

namespace {

using pc::FileOp;

class ConfigTest : public vorli_test::BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    unsetenv("SLBBS");
    setenv("VORLI_DRIVE_C", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SLBBS");
    unsetenv("VORLI_DRIVE_C");
    BbsTest::TearDown();
  }
  // A BBS in `folder` (relative to the test directory; "" for the current one).
  void MakeBbs(const std::string& folder, const sample::Config& config = {}) {
    config_ = config;
    const std::string at = folder.empty() ? "" : folder + "/";
    WriteBytes(at + "CONFIG.SL2", sample::ConfigBytes(config));
    WriteBytes(at + "NODES.SL2", sample::Bytes(5 * 128, 0x5A));
  }
  sample::Config config_;
};

TEST_F(ConfigTest, FoundInTheCurrentDirectoryWithoutAskingSlbbs) {
  sample::Config c;
  c.timerMethod = 2;
  MakeBbs("", c);
  setenv("SLBBS", "C:\\NOWHERE", 1);
  ASSERT_TRUE(bbs::OpenBbsFiles(3));
  EXPECT_EQ(bbs::BbsFiles.BbsDirectory, "");
  EXPECT_EQ(sample::Bytes(bbs::BbsFiles.ConfigRecord.begin(), bbs::BbsFiles.ConfigRecord.end()),
            sample::ConfigBytes(c));
  EXPECT_TRUE(std::all_of(bbs::BbsFiles.NodeBuffer.begin(), bbs::BbsFiles.NodeBuffer.end(),
                          [](uint8_t b) { return b == 0x5A; }));
}

struct SlbbsCase {
  const char* slbbs;
  const char* folder;  // where CONFIG.SL2 lies, below the drive C directory
  std::string directory;
};

class SlbbsTest : public ConfigTest, public ::testing::WithParamInterface<SlbbsCase> {};

TEST_P(SlbbsTest, FindsConfigThroughSlbbs) {
  const SlbbsCase& c = GetParam();
  std::filesystem::create_directories(dir_ / "work");
  std::filesystem::current_path(dir_ / "work");  // no CONFIG.SL2 here
  MakeBbs(c.folder);
  setenv("SLBBS", c.slbbs, 1);
  ASSERT_TRUE(bbs::OpenBbsFiles(3));
  EXPECT_EQ(bbs::BbsFiles.BbsDirectory, c.directory);
}

std::string SlbbsCaseName(const ::testing::TestParamInfo<SlbbsCase>& info) {
  const char* const names[] = {"WithoutBackslash", "WithBackslash", "DriveOnly", "LongerThanSixty"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(
    Directories, SlbbsTest,
    ::testing::Values(SlbbsCase{"C:\\BBS", "bbs", "C:\\BBS\\"}, SlbbsCase{"C:\\BBS\\", "Bbs", "C:\\BBS\\"},
                      SlbbsCase{"C:", "", "C:"},
                      // Longer than 60 characters: kept whole, with its backslash.
                      SlbbsCase{"C:\\LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL",
                                "llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllll",
                                "C:\\LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL\\"}),
    SlbbsCaseName);

TEST_F(ConfigTest, NotFoundAnywhereIsFalse) {
  EXPECT_FALSE(bbs::OpenBbsFiles(3));
  setenv("SLBBS", "C:\\EMPTY", 1);
  std::filesystem::create_directories(dir_ / "empty");
  bbs::InitBbsFiles();
  EXPECT_FALSE(bbs::OpenBbsFiles(3));
  EXPECT_EQ(faults_->Calls(FileOp::kOpen), 0);
}

class ConfigSizeTest : public ConfigTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConfigSizeTest, OnlyExactly6858BytesAreAccepted) {
  sample::Bytes config = sample::ConfigBytes({});
  config.resize(static_cast<size_t>(GetParam()), 0);
  WriteBytes("CONFIG.SL2", config);
  WriteBytes("NODES.SL2", sample::Bytes(5 * 128));
  if (GetParam() == 6858) {
    EXPECT_TRUE(bbs::OpenBbsFiles(3));
    return;
  }
  EXPECT_EQ(ExitCodeOf([] { bbs::OpenBbsFiles(3); }), 1);
  EXPECT_EQ(vorli_test::ScreenText(), "Version mismatch -- Please run CONFIG program\n" + std::string(24, '\n'));
  EXPECT_EQ(faults_->Calls(FileOp::kOpen), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConfigSizeTest, ::testing::Values(6857, 6858, 6859),
                         [](const auto& testInfo) { return "Bytes" + std::to_string(testInfo.param); });

TEST_F(ConfigTest, FormatNumberBelow200IsRefused) {
  sample::Config c;
  c.version = 199;
  MakeBbs("", c);
  EXPECT_EQ(ExitCodeOf([] { bbs::OpenBbsFiles(3); }), 1);
  // The version stop shows no I/O error at exit, and CONFIG.SL2 was closed.
  EXPECT_EQ(vorli_test::ScreenText(), "Version mismatch -- Please run CONFIG program\n" + std::string(24, '\n'));
  EXPECT_EQ(faults_->Calls(FileOp::kClose), 1);

  c.version = 200;
  MakeBbs("", c);
  bbs::InitBbsFiles();
  EXPECT_TRUE(bbs::OpenBbsFiles(3));
}

TEST_F(ConfigTest, NodesComeFromTheDataPathElseTheBbsDirectory) {
  sample::Config c;
  c.dataPath = "C:\\DATA\\";
  c.nodeNumber = 2;
  MakeBbs("", c);
  sample::Bytes nodes(5 * 128, 0);
  nodes[2 * 128] = 0xD1;
  WriteBytes("data/nodes.sl2", nodes);
  ASSERT_TRUE(bbs::OpenBbsFiles(3));
  EXPECT_EQ(bbs::BbsFiles.NodeBuffer[0], 0xD1);

  bbs::CloseBbsFiles();
  std::filesystem::remove(dir_ / "data/nodes.sl2");
  bbs::InitBbsFiles();
  ASSERT_TRUE(bbs::OpenBbsFiles(3));
  EXPECT_EQ(bbs::BbsFiles.NodeBuffer[0], 0x5A);  // the one beside CONFIG.SL2
}

TEST_F(ConfigTest, NoNodeFileClosesConfigAgain) {
  MakeBbs("");
  std::filesystem::remove(dir_ / "NODES.SL2");
  EXPECT_FALSE(bbs::OpenBbsFiles(3));
  EXPECT_EQ(faults_->Calls(FileOp::kClose), 1);
}

struct NodeCase {
  const char* name;
  size_t size;  // of NODES.SL2 before
  int16_t nodeCount;
  size_t sizeAfter;
  size_t keptBytes;  // leading bytes left as they were
};

class NodeCompletionTest : public ConfigTest, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(NodeCompletionTest, NodeFileHoldsARecordPerNode) {
  const NodeCase& c = GetParam();
  sample::Config config;
  config.nodeCount = c.nodeCount;
  config.nodeNumber = 0;
  MakeBbs("", config);
  sample::Bytes before(c.size);
  for (size_t i = 0; i < c.size; ++i) before[i] = sample::Filler(i, 1) | 1;  // never zero
  WriteBytes("NODES.SL2", before);
  ASSERT_TRUE(bbs::OpenBbsFiles(3));

  const sample::Bytes after = ReadBytes("NODES.SL2");
  ASSERT_EQ(after.size(), c.sizeAfter);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(c.keptBytes), after.begin()));
  for (size_t i = c.keptBytes; i < c.sizeAfter; ++i) ASSERT_EQ(after[i], 0) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, NodeCompletionTest,
                         ::testing::Values(NodeCase{"empty", 0, 4, 640, 0},
                                           // count 2: records 2 to 4 from 256 on, over the 44 partial bytes
                                           NodeCase{"partial", 300, 4, 640, 256},
                                           NodeCase{"complete", 640, 4, 640, 640}, NodeCase{"more", 896, 4, 896, 896},
                                           NodeCase{"negative count", 128, -1, 128, 128}),
                         [](const auto& testInfo) {
                           std::string n = testInfo.param.name;
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

// Another node appends its record while the door completes the file.
class AppendingFileSystem final : public pc::FileSystem {
 public:
  explicit AppendingFileSystem(pc::FileSystem& inner) : inner_(inner) {}
  uint16_t Open(const std::string& p, uint8_t m, int& h) override { return inner_.Open(p, m, h); }
  uint16_t Create(const std::string& p, int& h) override { return inner_.Create(p, h); }
  uint16_t CreateNew(const std::string& p, int& h) override { return inner_.CreateNew(p, h); }
  uint16_t Commit(int h) override { return inner_.Commit(h); }
  uint16_t Delete(const std::string& p) override { return inner_.Delete(p); }
  uint16_t Close(int h) override { return inner_.Close(h); }
  uint16_t Seek(int h, int32_t o, pc::SeekOrigin w, uint32_t& p) override { return inner_.Seek(h, o, w, p); }
  uint16_t Read(int h, void* b, uint16_t c, uint16_t& d) override { return inner_.Read(h, b, c, d); }
  uint16_t Write(int h, const void* b, uint16_t c, uint16_t& d) override { return inner_.Write(h, b, c, d); }
  uint16_t Find(const std::string& p, uint8_t a, pc::FoundFile& f) override { return inner_.Find(p, a, f); }
  uint16_t Lock(int h, uint32_t o, uint32_t l) override { return inner_.Lock(h, o, l); }
  uint16_t Unlock(int h, uint32_t o, uint32_t l) override { return inner_.Unlock(h, o, l); }
  uint16_t Size(int h, uint32_t& s) override {
    if (++sizes_ == 3) {  // right after the first zero record went out
      uint32_t end = 0;
      uint16_t done = 0;
      inner_.Seek(h, 0, pc::SeekOrigin::kEnd, end);
      const sample::Bytes theirs(128, 'N');
      inner_.Write(h, theirs.data(), 128, done);
    }
    return inner_.Size(h, s);
  }

 private:
  pc::FileSystem& inner_;
  int sizes_ = 0;
};

TEST_F(ConfigTest, CompletionKeepsARecordAnotherNodeAppended) {
  AppendingFileSystem appending(*host_);
  pc::dos::SetFileSystem(&appending);
  sample::Config config;
  config.nodeNumber = 0;
  MakeBbs("", config);
  WriteBytes("NODES.SL2", sample::Bytes(128, 0x11));  // record 0 only
  ASSERT_TRUE(bbs::OpenBbsFiles(3));
  bbs::CloseBbsFiles();

  const sample::Bytes after = ReadBytes("NODES.SL2");
  ASSERT_EQ(after.size(), 640u);
  EXPECT_EQ(sample::Bytes(after.begin(), after.begin() + 128), sample::Bytes(128, 0x11));
  // The door wrote record 1, the other node record 2: kept; the door went on with 3 and 4.
  EXPECT_EQ(sample::Bytes(after.begin() + 128, after.begin() + 256), sample::Bytes(128, 0));
  EXPECT_EQ(sample::Bytes(after.begin() + 256, after.begin() + 384), sample::Bytes(128, 'N'));
  EXPECT_EQ(sample::Bytes(after.begin() + 384, after.end()), sample::Bytes(256, 0));
}

TEST_F(ConfigTest, NodeNumberBeyondTheFileIsAReadError) {
  sample::Config c;
  c.nodeNumber = 9;
  MakeBbs("", c);
  EXPECT_EQ(ExitCodeOf([] { bbs::OpenBbsFiles(3); }), 2);
  EXPECT_EQ(vorli_test::ScreenLines(2), "READ Error 100 on file NODES.SL2\nI/O Error Code = 100\n");
}

TEST_F(ConfigTest, WriteBackChangesOnlyWhatTheDoorChanged) {
  MakeBbs("");
  ASSERT_TRUE(bbs::OpenBbsFiles(3));
  common::SetInt16(bbs::BbsFiles.ConfigRecord.data(), bbs::cfg::CallTime, -7);
  bbs::WriteConfigRecord();
  sample::Bytes expected = sample::ConfigBytes(config_);
  expected[695] = 0xF9;
  expected[696] = 0xFF;
  EXPECT_EQ(ReadBytes("CONFIG.SL2"), expected);
}

TEST_F(ConfigTest, ConfigWriteFailureIsTheRunTimeErrorStop) {
  MakeBbs("");
  ASSERT_TRUE(bbs::OpenBbsFiles(3));
  faults_->Inject({.op = FileOp::kWrite, .shortCount = 100});
  EXPECT_EQ(ExitCodeOf([] { bbs::WriteConfigRecord(); }), 101);
  EXPECT_EQ(vorli_test::ScreenLines(1), "Runtime error 101\n");
}

TEST_F(ConfigTest, AddBackslash) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""}, {"C:", "C:"}, {"C:\\", "C:\\"}, {"C:\\BBS", "C:\\BBS\\"}, {"BBS\\", "BBS\\"}};
  for (Case c : cases) {
    bbs::AddBackslash(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

}  // namespace
