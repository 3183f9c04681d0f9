// USER.SL2 and ALIAS.SL2: opening, the alias block, the caller's record read and
// written back, and user files that cannot be used.
#include <gtest/gtest.h>

#include "bbs_fixture.h"
#include "common/record_fields.h"

namespace {

using pc::FileOp;

class UserFileTest : public vorli_test::BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    common::SetText(bbs::BbsFiles.ConfigRecord.data(), bbs::cfg::DataPath, "DATA\\", 255);
    users_ = {{"ALICE", 10, 45}, {"BOB SYSOP", 255, 120}};
  }
  void WriteUsers(uint16_t recordSize = sample::kUserRecordSize) {
    WriteBytes("data/USER.SL2", sample::UserFileBytes(users_, recordSize));
  }
  std::vector<sample::User> users_;
};

TEST_F(UserFileTest, ReadsTheCallersRecordAndTheAliasBlock) {
  WriteUsers();
  const sample::Bytes alias = sample::AliasFileBytes();
  WriteBytes("data/alias.sl2", alias);
  ASSERT_TRUE(bbs::OpenUserFiles());
  EXPECT_TRUE(std::equal(bbs::UserFiles.AliasBlock.begin(), bbs::UserFiles.AliasBlock.end(), alias.begin() + 12));

  bbs::ReadUserRecord(bbs::UserFiles.UserRecord.data(), 2);
  EXPECT_EQ(common::GetText(bbs::UserFiles.UserRecord.data(), bbs::user::Name, 25), "BOB SYSOP");
  EXPECT_EQ(common::GetWord(bbs::UserFiles.UserRecord.data(), bbs::user::AccessLevel), 255);
  bbs::ReadUserRecord(bbs::UserFiles.UserRecord.data(), 1);  // record 1 at the data offset
  EXPECT_EQ(common::GetInt16(bbs::UserFiles.UserRecord.data(), bbs::user::TimeLeft), 45);
  EXPECT_EQ(bbs::SharedFiles.LastIoError, 0);
}

TEST_F(UserFileTest, WritingBackChangesOnlyTheTimeField) {
  WriteUsers();
  ASSERT_TRUE(bbs::OpenUserFiles());
  bbs::ReadUserRecord(bbs::UserFiles.UserRecord.data(), 2);
  common::SetInt16(bbs::UserFiles.UserRecord.data(), bbs::user::TimeLeft, 300);
  bbs::WriteUserRecord(bbs::UserFiles.UserRecord.data(), 2);

  sample::Bytes expected = sample::UserFileBytes(users_);
  const size_t at = 12 + sample::kUserRecordSize + 218;
  expected[at] = 300 & 0xFF;
  expected[at + 1] = 300 >> 8;
  EXPECT_EQ(ReadBytes("data/USER.SL2"), expected);
}

TEST_F(UserFileTest, MissingAliasFileIsNoFailure) {
  WriteUsers();
  ASSERT_TRUE(bbs::OpenUserFiles());
  EXPECT_FALSE(bbs::UserFiles.AliasFile.Open);
  EXPECT_EQ(bbs::SharedFiles.LastIoError, 2);  // until the next transfer
  bbs::ReadUserRecord(bbs::UserFiles.UserRecord.data(), 1);
  EXPECT_EQ(bbs::SharedFiles.LastIoError, 0);
  EXPECT_TRUE(std::all_of(bbs::UserFiles.AliasBlock.begin(), bbs::UserFiles.AliasBlock.end(),
                          [](uint8_t b) { return b == 0; }));
}

TEST_F(UserFileTest, MissingUserFileIsFalseAndReportedAtExit) {
  std::filesystem::create_directories(dir_ / "data");
  EXPECT_FALSE(bbs::OpenUserFiles());
  EXPECT_EQ(bbs::SharedFiles.LastIoError, 2);
  EXPECT_EQ(ExitCodeOf([] { pc::Halt(0); }), 0);
  EXPECT_EQ(vorli_test::ScreenLines(1), "I/O Error Code = 2\n");
}

TEST_F(UserFileTest, ShortAliasFileIsAReadError) {
  WriteUsers();
  sample::Bytes alias = sample::AliasFileBytes();
  alias.resize(267);
  WriteBytes("data/ALIAS.SL2", alias);
  EXPECT_EQ(ExitCodeOf([] { bbs::OpenUserFiles(); }), 2);
  EXPECT_EQ(vorli_test::ScreenLines(1), "READ Error 100 on file DATA\\ALIAS.SL2\n");
}

class RecordSizeTest : public UserFileTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(RecordSizeTest, RecordsThatDoNotFitTheBufferOrLackTheTimeFieldAreRefused) {
  const uint16_t size = GetParam();
  WriteUsers(size);
  WriteBytes("data/ALIAS.SL2", sample::AliasFileBytes());
  const sample::Bytes before = ReadBytes("data/USER.SL2");
  const bool usable = size >= 220 && size <= 256;
  EXPECT_EQ(bbs::OpenUserFiles(), usable);
  if (usable) return;
  EXPECT_EQ(bbs::SharedFiles.LastIoError, 100);
  EXPECT_FALSE(bbs::UserFiles.UserFile.Open);
  EXPECT_FALSE(bbs::UserFiles.AliasFile.Open);
  EXPECT_EQ(faults_->Calls(FileOp::kOpen), 1);  // ALIAS.SL2 is not even opened
  EXPECT_EQ(faults_->Calls(FileOp::kRead), 1);  // the header only
  EXPECT_EQ(faults_->Calls(FileOp::kWrite), 0);
  EXPECT_EQ(ReadBytes("data/USER.SL2"), before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RecordSizeTest, ::testing::Values(219, 220, 256, 257, 1000),
                         [](const auto& testInfo) { return "Record" + std::to_string(testInfo.param); });

TEST_F(UserFileTest, CloseClosesWhatIsOpenAndNothingElse) {
  bbs::CloseUserFiles();
  EXPECT_EQ(faults_->Calls(FileOp::kClose), 0);
  WriteUsers();
  ASSERT_TRUE(bbs::OpenUserFiles());
  bbs::CloseUserFiles();
  EXPECT_EQ(faults_->Calls(FileOp::kClose), 1);
  EXPECT_FALSE(bbs::UserFiles.UserFile.Open);
}

TEST_F(UserFileTest, ExitStepClosesBothFiles) {
  WriteUsers();
  WriteBytes("data/ALIAS.SL2", sample::AliasFileBytes());
  ASSERT_TRUE(bbs::OpenUserFiles());
  EXPECT_EQ(ExitCodeOf([] { pc::Halt(3); }), 3);
  EXPECT_EQ(faults_->Calls(FileOp::kClose), 2);
  EXPECT_FALSE(bbs::UserFiles.UserFile.Open);
  EXPECT_FALSE(bbs::UserFiles.AliasFile.Open);
}

}  // namespace
