// Record files shared with other nodes: header, record positions, waits on
// blocked files, the stale end-of-file repair, and the error stop with its report.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "bbs_fixture.h"
#include "common/record_fields.h"
#include "pc/screen.h"

namespace {

using pc::FileOp;

constexpr const char* kAdvice100 =
    "I/O Error Code = 100\n"
    "This error usually indicates that a data file is corrupt. If the error occured\n"
    "on a message subboard or file area, use the CONFIG program to repair the area.\n"
    "If it occured on the User or Alias file, run User/Balance. If you cannot\n"
    "resolve the problem, try restoring the affected files from your last backup.\n";

class SharedFileTest : public vorli_test::BbsTest {
 protected:
  // A record file of three 40-byte records from position 20.
  void SetUp() override {
    BbsTest::SetUp();
    WriteBytes("DATA.SL2", sample::SharedFileBytes(40, 20, {Record('a'), Record('b'), Record('c')}));
    file_ = {};
    file_.File.Name = "DATA.SL2";
  }
  static sample::Bytes Record(char fill) { return sample::Bytes(40, static_cast<uint8_t>(fill)); }
  void Open() { ASSERT_TRUE(bbs::OpenSharedFile(file_)); }
  sample::Bytes ReadRecord(uint32_t n) {
    sample::Bytes b(40);
    bbs::ReadSharedRecord(file_, n, b.data());
    return b;
  }

  bbs::SharedFile file_;
};

TEST_F(SharedFileTest, HeaderGivesRecordSizeAndPositions) {
  Open();
  EXPECT_EQ(file_.RecordSize, 40);
  EXPECT_EQ(file_.DataOffset, 20u);
  EXPECT_EQ(bbs::RecordPosition(file_, 1), 20u);
  EXPECT_EQ(bbs::RecordPosition(file_, 3), 100u);
  EXPECT_EQ(bbs::RecordPosition(file_, 0), static_cast<uint32_t>(20 - 40));
  file_.RecordSize = 256;  // positions stay 32-bit far beyond 64 KiB
  EXPECT_EQ(bbs::RecordPosition(file_, 100000), 99999u * 256 + 20);
  file_.RecordSize = 40;

  EXPECT_EQ(ReadRecord(2), Record('b'));
  bbs::WriteSharedRecord(file_, 3, Record('z').data());
  EXPECT_EQ(ReadRecord(3), Record('z'));
  EXPECT_EQ(bbs::SharedFiles.LastIoError, 0);
}

TEST_F(SharedFileTest, FailedOpenAnswersFalseQuietly) {
  file_.File.Name = "MISSING.SL2";
  EXPECT_FALSE(bbs::OpenSharedFile(file_));
  EXPECT_FALSE(file_.Open);
  EXPECT_EQ(bbs::SharedFiles.LastIoError, 2);
  EXPECT_EQ(vorli_test::ScreenText(), std::string(25, '\n'));
  bbs::CloseSharedFile(file_);  // not open: nothing happens
  EXPECT_EQ(faults_->Calls(FileOp::kClose), 0);
  EXPECT_EQ(bbs::SharedFiles.LastIoError, 2);
}

TEST_F(SharedFileTest, CloseLeavesTheLastErrorAlone) {
  Open();
  bbs::SharedFiles.LastIoError = 33;
  faults_->Inject({.op = FileOp::kClose, .code = 6});
  bbs::CloseSharedFile(file_);
  EXPECT_FALSE(file_.Open);
  EXPECT_EQ(bbs::SharedFiles.LastIoError, 33);
}

class BlockedFileTest : public SharedFileTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(BlockedFileTest, IsTried121TimesThenReported) {
  const uint16_t code = GetParam();
  Open();
  const int readsBefore = faults_->Calls(FileOp::kRead);
  faults_->Inject({.op = FileOp::kRead, .code = code, .times = 0});
  EXPECT_EQ(ExitCodeOf([&] { ReadRecord(1); }), 2);
  EXPECT_EQ(faults_->Calls(FileOp::kRead) - readsBefore, 121);
  // 121 waits of 9 ticks, the last one before the report too, then the report's pause of 4.
  EXPECT_EQ(releases_, 121 * 9 + 4);
  const std::string c = std::to_string(code);
  EXPECT_EQ(vorli_test::ScreenLines(3), "READ Error " + c + " on file DATA.SL2\nI/O Error Code = " + c + "\n\n");
  EXPECT_TRUE(vorli_test::BlankFrom(2));
}

INSTANTIATE_TEST_SUITE_P(AccessDeniedAndLockViolation, BlockedFileTest, ::testing::Values(5, 33),
                         [](const auto& testInfo) { return "Code" + std::to_string(testInfo.param); });

TEST_F(SharedFileTest, OtherErrorsAreReportedAtOnce) {
  Open();
  faults_->Inject({.op = FileOp::kSeek, .code = 6});
  EXPECT_EQ(ExitCodeOf([&] { ReadRecord(1); }), 2);
  EXPECT_EQ(faults_->Calls(FileOp::kRead), 1);  // the header's read only
  EXPECT_EQ(releases_, 4);                      // no retry wait, only the report's pause
  EXPECT_EQ(vorli_test::ScreenLines(2), "READ Error 6 on file DATA.SL2\nI/O Error Code = 6\n");
  EXPECT_TRUE(vorli_test::BlankFrom(2));
}

TEST_F(SharedFileTest, BlockedWriteRecoversWhenTheOtherNodeLetsGo) {
  Open();
  faults_->Inject({.op = FileOp::kWrite, .code = 33, .times = 3});
  bbs::WriteSharedRecord(file_, 1, Record('w').data());
  EXPECT_EQ(releases_, 3 * 9);
  EXPECT_EQ(bbs::SharedFiles.LastIoError, 0);
  EXPECT_EQ(ReadRecord(1), Record('w'));
}

TEST_F(SharedFileTest, ShortHeaderIsCorruptFile) {
  WriteFile("SHORT.SL2", "\x01\x02\x03\x04\x05");
  file_.File.Name = "SHORT.SL2";
  EXPECT_EQ(ExitCodeOf([&] { bbs::OpenSharedFile(file_); }), 2);
  EXPECT_EQ(faults_->Calls(FileOp::kRead), 2);  // the first try, and one more after the refresh
  EXPECT_EQ(releases_, 4);
  EXPECT_EQ(vorli_test::ScreenLines(7), std::string("READ Error 100 on file SHORT.SL2\n") + kAdvice100 + "\n");
  EXPECT_TRUE(vorli_test::BlankFrom(7));
}

TEST_F(SharedFileTest, RecordAppendedByAnotherNodeIsReadAfterOneRefresh) {
  Open();
  // Another process appends record 4 after the door opened the file.
  const pid_t child = fork();
  if (child == 0) {
    std::ofstream out("DATA.SL2", std::ios::binary | std::ios::app);
    out << std::string(40, 'd');
    out.close();
    _exit(out ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // This handle still sees the old end of the file, as a DOS handle does.
  faults_->Inject({.op = FileOp::kSize, .shortCount = 140});
  faults_->Inject({.op = FileOp::kRead, .shortCount = 0});
  const int opensBefore = faults_->Calls(FileOp::kOpen);
  const int writesBefore = faults_->Calls(FileOp::kWrite);

  EXPECT_EQ(ReadRecord(4), Record('d'));
  EXPECT_EQ(bbs::SharedFiles.LastIoError, 0);
  EXPECT_EQ(faults_->Calls(FileOp::kOpen) - opensBefore, 1);    // the second handle
  EXPECT_EQ(faults_->Calls(FileOp::kWrite) - writesBefore, 1);  // the grown part written back
  EXPECT_EQ(ReadBytes("DATA.SL2").size(), 20u + 4 * 40);
}

TEST_F(SharedFileTest, GrowthBeyondSixtyFourKilobytesIsCopiedInBlocks) {
  sample::Bytes grown = ReadBytes("DATA.SL2");
  const size_t oldSize = grown.size();
  for (size_t i = 0; i < 70000; ++i) grown.push_back(sample::Filler(i, 77));
  Open();
  WriteBytes("DATA.SL2", grown);
  faults_->Inject({.op = FileOp::kSize, .shortCount = static_cast<int>(oldSize)});
  faults_->Inject({.op = FileOp::kRead, .shortCount = 0});
  const int writesBefore = faults_->Calls(FileOp::kWrite);

  sample::Bytes b(40);
  bbs::ReadBlock(file_.File, b.data(), static_cast<uint32_t>(grown.size() - 40), 40);
  EXPECT_EQ(b, sample::Bytes(grown.end() - 40, grown.end()));
  EXPECT_EQ(faults_->Calls(FileOp::kWrite) - writesBefore, 2);  // 65535 bytes, then 4465
  EXPECT_EQ(ReadBytes("DATA.SL2"), grown);
}

TEST_F(SharedFileTest, ReadPastTheEndIsReportedAfterTheRefresh) {
  Open();
  EXPECT_EQ(ExitCodeOf([&] { ReadRecord(9); }), 2);
  EXPECT_EQ(faults_->Calls(FileOp::kOpen), 2);  // the file, and the refresh's second handle
  EXPECT_EQ(vorli_test::ScreenLines(2), "READ Error 100 on file DATA.SL2\nI/O Error Code = 100\n");
}

TEST_F(SharedFileTest, FullDiskReportsWrite101WithoutAdvice) {
  bbs::OpenFile full{0, "/dev/full"};
  ASSERT_EQ(pc::dos::Open(full.Name, bbs::BbsFiles.SharedOpenMode, full.Handle), 0);
  const uint8_t byte = 1;
  EXPECT_EQ(ExitCodeOf([&] { bbs::WriteBlock(full, &byte, 0, 1); }), 2);
  EXPECT_EQ(vorli_test::ScreenLines(2), "WRITE Error 101 on file /dev/full\nI/O Error Code = 101\n");
  EXPECT_TRUE(vorli_test::BlankFrom(2));
  EXPECT_EQ(releases_, 4);
}

struct ReportCase {
  uint16_t code;
  std::string text;
  int pause;
  int lines;  // lines ended, the empty one included
};

class ExitReportTest : public SharedFileTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ExitReportTest, ShowsTheCodeWithItsAdvice) {
  const ReportCase& c = GetParam();
  bbs::SharedFiles.LastIoError = c.code;
  bbs::IoErrorExitReport();
  const std::string screen = vorli_test::ScreenText();
  EXPECT_EQ(screen.substr(0, c.text.size()), c.text);
  EXPECT_EQ(screen.find_first_not_of('\n', c.text.size()), std::string::npos);
  EXPECT_EQ(releases_, c.pause);
  EXPECT_EQ(pc::TheScreen().cursor().row, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ExitReportTest,
    ::testing::Values(ReportCase{0, "", 0, 0},
                      ReportCase{4,
                                 "I/O Error Code = 4\nThis error may be due to lack of file handles. Increase the "
                                 "FILES= statement\nin your CONFIG.SYS file, reboot your system and try again.\n\n",
                                 4, 4},
                      ReportCase{100, std::string(kAdvice100) + "\n", 4, 6},
                      ReportCase{2, "I/O Error Code = 2\n", 4, 1}),
    [](const auto& testInfo) { return "Code" + std::to_string(testInfo.param.code); });

}  // namespace
