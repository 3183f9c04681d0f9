// The password file: its lines read and written, its mode checked, passwords set,
// replaced and verified through libsodium.
#include "node/host/password_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "node/host/bbs_records.h"
#include "support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using node::host::ParsePasswords;
using node::host::PasswordEntry;

const std::string kHash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaA";

struct LineCase {
  const char* name;
  std::string text;
  size_t entries;
  const char* problem;  // the first problem's text, or ""
};

class ParseTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseTest, GoodLinesAreTakenAndBadOnesLeftOutWithTheirNumber) {
  const LineCase& c = GetParam();
  const node::host::PasswordTable table = ParsePasswords(c.text);
  EXPECT_EQ(table.entries.size(), c.entries);
  if (*c.problem == '\0') {
    EXPECT_TRUE(table.problems.empty()) << table.problems.front();
  } else {
    ASSERT_FALSE(table.problems.empty());
    EXPECT_EQ(table.problems.front(), c.problem);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseTest,
    ::testing::Values(
        LineCase{"Empty", "", 0, ""}, LineCase{"Two", "ALICE\t" + kHash + "\nBOB X\t" + kHash + "\n", 2, ""},
        LineCase{"NoTab", "ALICE " + kHash + "\n", 0, "line 1: no tab between name and hash"},
        LineCase{"LowerCase", "Alice\t" + kHash + "\n", 0, "line 1: not an upper-cased name of 1 to 30 characters"},
        LineCase{"NoName", "\t" + kHash + "\n", 0, "line 1: not an upper-cased name of 1 to 30 characters"},
        LineCase{"LongName", std::string(31, 'A') + "\t" + kHash + "\n", 0,
                 "line 1: not an upper-cased name of 1 to 30 characters"},
        LineCase{"PlainText", "ALICE\tsecret\n", 0, "line 1: not an Argon2id hash"},
        LineCase{"OtherHash", "ALICE\t$argon2i$v=19$m=4096\n", 0, "line 1: not an Argon2id hash"},
        LineCase{"Twice", "ALICE\t" + kHash + "\nALICE\t" + kHash + "\n", 1, "line 2: a second line for ALICE"},
        LineCase{"NoLineEnd", "ALICE\t" + kHash + "\nBOB\t" + kHash, 1, "line 2: no line end"},
        LineCase{"ControlInHash", "ALICE\t" + kHash + "\r\n", 0, "line 1: not an Argon2id hash"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(PasswordFormatTest, WhatIsWrittenReadsBackTheSame) {
  const std::vector<PasswordEntry> entries{{"ALICE SMITH", kHash}, {"SYSOP", kHash}};
  const node::host::PasswordTable table = ParsePasswords(node::host::FormatPasswords(entries));
  EXPECT_EQ(table.entries, entries);
  EXPECT_TRUE(table.problems.empty());
  EXPECT_EQ(table.Find("  alice smith "), &table.entries[0]);
  EXPECT_EQ(table.Find("ALICE"), nullptr);
}

class PasswordFileTest : public vorli_test::MachineTest {
 protected:
  fs::path File() const { return dir_ / node::host::kPasswordFileName; }
  static void Set(const fs::path& file, const std::string& name, const std::string& password) {
    node::host::Secret secret;
    for (char c : password) secret.Append(c);
    node::host::StorePassword(file, name, secret);
  }
};

TEST_F(PasswordFileTest, PasswordsAreStoredAsHashesInAFileOfTheOwnersAlone) {
  EXPECT_TRUE(node::host::LoadPasswords(File()).entries.empty()) << "no file: no passwords";
  umask(0);  // the file's mode does not depend on the umask
  Set(File(), "alice smith", "first one");
  Set(File(), "Bob", "bobs");
  Set(File(), "ALICE SMITH ", "second one");
  umask(022);
  struct stat st {};
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const node::host::PasswordTable table = node::host::LoadPasswords(File());
  ASSERT_EQ(table.entries.size(), 2u) << "the second setting replaced the first";
  EXPECT_EQ(table.entries[0].name, "ALICE SMITH");
  EXPECT_TRUE(node::host::VerifyPassword(table.entries[0].hash, "second one"));
  EXPECT_FALSE(node::host::VerifyPassword(table.entries[0].hash, "first one"));
  EXPECT_TRUE(node::host::VerifyPassword(table.entries[1].hash, "bobs"));
  EXPECT_FALSE(node::host::VerifyPassword(table.entries[1].hash, "bob"));
  std::ifstream in(File());
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  for (const char* secret : {"first one", "second one", "bobs"}) EXPECT_EQ(text.find(secret), std::string::npos);
  EXPECT_FALSE(fs::exists(File().string() + ".new"));
}

TEST_F(PasswordFileTest, LooserModesAndBadPasswordsAreRefused) {
  Set(File(), "alice", "a password");
  for (const mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0660}, mode_t{0644}}) {
    chmod(File().c_str(), mode);
    EXPECT_THROW(node::host::LoadPasswords(File()), node::host::HostError) << std::oct << mode;
    EXPECT_THROW(Set(File(), "bob", "b password"), node::host::HostError) << std::oct << mode;
  }
  chmod(File().c_str(), 0600);
  for (const std::string& bad : {std::string(), std::string("tab\there"), std::string("\x7f")})
    EXPECT_THROW(Set(File(), "alice", bad), node::host::HostError) << bad.size();
  EXPECT_THROW(Set(File(), " ", "fine"), node::host::HostError);
  EXPECT_EQ(node::host::LoadPasswords(File()).entries.size(), 1u);
  EXPECT_EQ(node::host::PasswordProblem(std::string(129, 'x')), "a password is at most 128 characters");
}

}  // namespace
