// The account record against records written out byte by byte from the file's
// format, not from common/account_record.h: the door, the account tools and the
// sample writer share that header, so this is where its layout is checked.
#include "common/account_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/sample_bbs.h"

namespace {

namespace account = common::account;

struct RecordCase {
  const char* name;
  account::Fields fields;
  std::string bytes;  // the 34 bytes as they lie in VORLI.DAT
  std::string nameRead;
};

// Length byte and 25 characters, balance, last withdrawal (year, month, day),
// withdrawn that day, deleted.
const std::vector<RecordCase> kCases = {
    {"InUse",
     {.Name = "ALICE SMITH", .Balance = 20, .LastWithdrawal = {26, 12, 21}, .WithdrawnToday = 5, .Deleted = false},
     std::string("\x0B"
                 "ALICE SMITH",
                 12) +
         std::string(14, '\0') + std::string("\x14\x00", 2) + "\x1A\x0C\x15" + std::string("\x05\x00\x00", 3),
     "ALICE SMITH"},
    {"DeletedWithANegativeBalance",
     {.Name = "ABCDEFGHIJKLMNOPQRSTUVWXY",
      .Balance = -2,
      .LastWithdrawal = {99, 1, 31},
      .WithdrawnToday = 300,
      .Deleted = true},
     "\x19"
     "ABCDEFGHIJKLMNOPQRSTUVWXY"
     "\xFE\xFF\x63\x01\x1F\x2C\x01\x01",
     "ABCDEFGHIJKLMNOPQRSTUVWXY"},
    {"NameCutAt25",
     {.Name = "A NAME OF THIRTY CHARACTERS!!",
      .Balance = 256,
      .LastWithdrawal = {},
      .WithdrawnToday = -1,
      .Deleted = false},
     "\x19"
     "A NAME OF THIRTY CHARACTE" +
         std::string("\x00\x01\x00\x00\x00\xFF\xFF\x00", 8),
     "A NAME OF THIRTY CHARACTE"},
};

class AccountRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(AccountRecordTest, EncodesAsTheFileHoldsIt) {
  ASSERT_EQ(GetParam().bytes.size(), 34u);
  const account::Record r = account::Encode(GetParam().fields);
  EXPECT_EQ(std::string(r.begin(), r.end()), GetParam().bytes);
}

TEST_P(AccountRecordTest, DecodesWhatTheFileHolds) {
  const account::Fields f = account::Decode(reinterpret_cast<const uint8_t*>(GetParam().bytes.data()));
  EXPECT_EQ(f.Name, GetParam().nameRead);
  EXPECT_EQ(f.Balance, GetParam().fields.Balance);
  EXPECT_EQ(f.LastWithdrawal, GetParam().fields.LastWithdrawal);
  EXPECT_EQ(f.WithdrawnToday, GetParam().fields.WithdrawnToday);
  EXPECT_EQ(f.Deleted, GetParam().fields.Deleted);
}

// The tests' fixtures write their account files with the sample writer.
TEST_P(AccountRecordTest, TheSampleWriterWritesTheSameBytes) {
  const account::Fields& f = GetParam().fields;
  const sample::Bytes b = sample::AccountRecordBytes(f.Name, f.Balance, f.LastWithdrawal, f.WithdrawnToday, f.Deleted);
  EXPECT_EQ(std::string(b.begin(), b.end()), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Records, AccountRecordTest, ::testing::ValuesIn(kCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
