// The substitute driver with the door running in this process and the caller at
// the far end of a socket pair: what the caller's terminal shows, the RIPscrip
// stream, the caller's keys, hang-ups and signals.
#include "node/substitute_driver.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <regex>

#include "../door/door_fixture.h"
#include "node/link.h"
#include "node/terminal.h"
#include "pc/screen.h"

namespace {

using vorli_test::AccountBytes;

std::string Str(const sample::Bytes& b) { return std::string(b.begin(), b.end()); }

class DriverTest : public vorli_test::DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    fakeDriver_ = false;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
  }
  void TearDown() override {
    node::UnloadDriver();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    DoorTest::TearDown();
  }
  // The caller types `keys`, then hangs up (unless told to stay); the door runs.
  int RunWithCaller(const std::string& keys, bool hangUp = true) {
    CallerTypes(keys);
    if (hangUp) shutdown(fds_[1], SHUT_WR);
    node::LoadDriver(node::MakeLink({node::LinkKind::kRaw, fds_[0]}));
    const int code = Run();
    writeCalls_ = node::LoadedLink()->WriteCalls();
    node::UnloadDriver();
    received_ = Drain();
    return code;
  }
  void CallerTypes(const std::string& bytes) {
    if (bytes.empty()) return;
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string Drain() {
    std::string all;
    char buf[4096];
    pollfd p{fds_[1], POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(fds_[1], buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
    }
    return all;
  }
  // Every row of the caller's terminal against the door's screen model.
  void ExpectCallerSeesTheScreen() {
    node::Terminal terminal;
    terminal.Feed(received_);
    for (int row = 0; row < pc::kScreenRows; ++row)
      EXPECT_EQ(terminal.RowText(row), pc::TheScreen().RowText(row)) << "row " << row;
  }

  int fds_[2] = {-1, -1};
  std::string received_;
  size_t writeCalls_ = 0;
};

TEST_F(DriverTest, CallersTerminalShowsTheTextTeller) {
  MakeBbs();
  WriteDoorFile("VORLI.DAT", Str(AccountBytes("ALICE CALLER", 20)));
  // The caller hangs up after typing a deposit: it runs whole, and the door ends at
  // the online test that follows.
  EXPECT_EQ(RunWithCaller("d10\r"), 0);
  ExpectCallerSeesTheScreen();
  EXPECT_NE(pc::TheScreen().RowText(13).find("Amount (0 to Quit): 10"), std::string::npos);
  // The picture went to the caller byte for byte, once.
  EXPECT_EQ(received_.find(ansi_), received_.rfind(ansi_));
  EXPECT_NE(received_.find(ansi_), std::string::npos);
  EXPECT_EQ(DoorFile("VORLI.DAT").substr(26, 2), std::string("\x1E\x00", 2));  // balance 30
}

TEST_F(DriverTest, CallersTerminalShowsTheMenu) {
  MakeBbs();
  EXPECT_EQ(RunWithCaller(""), 0);
  ExpectCallerSeesTheScreen();
  EXPECT_NE(pc::TheScreen().RowText(6).find("Please choose a function:"), std::string::npos);
}

TEST_F(DriverTest, CallersTerminalShowsTheDepositScreen) {
  MakeBbs();
  // Stop in the middle of the deposit screen: the caller hangs up at the amount prompt.
  EXPECT_EQ(RunWithCaller("d"), 0);
  ExpectCallerSeesTheScreen();
  EXPECT_NE(pc::TheScreen().RowText(6).find("--DEPOSIT--"), std::string::npos);
  EXPECT_EQ(DoorFile("VORLI.DAT"), Str(AccountBytes("ALICE CALLER", 0)));
}

TEST_F(DriverTest, RipscripCallerGetsTheFileAndTheCommandsInOrder) {
  config_.ripFlag = 1;
  MakeBbs();
  EXPECT_EQ(RunWithCaller("d5\r"), 0);
  const char* order[] = {"!|*\r\n",
                         rip_.c_str(),
                         "\x1B[2J\r\n",
                         "!|g0306\r\n",
                         "Please choose a function:",
                         "\x1B[2J\r\n",
                         "--DEPOSIT--",
                         "!|g0003\r\n",
                         "Current Balance: 0",
                         "!|g0004\r\n",
                         "Maximum Balance: 60",
                         "!|g0005\r\n",
                         "Time Left: 60",
                         "!|g0008\r\n",
                         "Amount (0 to Quit): ",
                         "Use the # or * key for Enter ",
                         "!|g000A\r\n!|>\r\n",
                         "5"};
  size_t at = 0;
  for (const char* piece : order) {
    const size_t found = received_.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order: " << piece;
    at = found + std::strlen(piece);
  }
  // The text flows into the RIPscrip text window: a colour, but no cursor positioning.
  const size_t menu = received_.find("!|g0306\r\n") + 9;
  const std::string between = received_.substr(menu, received_.find("Please choose", menu) - menu);
  EXPECT_TRUE(std::regex_match(between, std::regex("(\x1B\\[[0-9;]*m)*"))) << between;
  // The local note never reached the caller; the commands never reached the local screen.
  EXPECT_EQ(received_.find("Displaying KIV.RIP"), std::string::npos);
  EXPECT_EQ(vorli_test::ScreenText().find("!|"), std::string::npos);
}

TEST_F(DriverTest, CallersCursorKeysEditTheNameField) {
  config_.userNumber = 2;  // the system operator
  MakeBbs();
  WriteDoorFile("VORLI.DAT", Str(AccountBytes("BOB", 5)));
  // "BX", Left, Delete, "OB", Home, End... then Enter: the field reads "BOB".
  EXPECT_EQ(RunWithCaller("eBX\x1B[D\x1B[3~OB\x1B[H\x1B[F\ry\r7\r"), 0);
  EXPECT_EQ(DoorFile("VORLI.DAT").substr(26, 2), std::string("\x07\x00", 2));
  ExpectCallerSeesTheScreen();
}

struct HangUpCase {
  const char* name;
  uint16_t userNumber;
  const char* keys;
};

class HangUpTest : public DriverTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUpTest, EndsTheDoorWithEveryFileIntact) {
  config_.userNumber = GetParam().userNumber;
  MakeBbs();
  std::string accounts;
  for (int i = 0; i < 25; ++i) {
    const sample::Bytes a = AccountBytes("CALLER " + std::to_string(i), static_cast<int16_t>(i));
    accounts.append(a.begin(), a.end());
  }
  WriteDoorFile("VORLI.DAT", accounts);
  EXPECT_EQ(RunWithCaller(GetParam().keys), 0);
  EXPECT_EQ(DoorFile("VORLI.DAT").substr(0, accounts.size()), accounts);
  EXPECT_EQ(DataFile("USER.SL2"), sample::UserFileBytes(users_));
  EXPECT_EQ(BbsFile("CONFIG.SL2"), sample::ConfigBytes(config_));
}

INSTANTIATE_TEST_SUITE_P(Places, HangUpTest,
                         ::testing::Values(HangUpCase{"TellerMenu", 1, ""}, HangUpCase{"AmountPrompt", 1, "w"},
                                           HangUpCase{"MaintenanceMenu", 2, ""}, HangUpCase{"FieldEditor", 2, "eCALL"},
                                           HangUpCase{"ListPause", 2, "l"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(DriverTest, HangUpSignalTakesEffectAtTheNextWait) {
  MakeBbs();
  node::LoadDriver(node::MakeLink({node::LinkKind::kRaw, fds_[0]}));
  CallerTypes("d10\r");
  std::raise(SIGHUP);  // the BBS says the caller dropped, while the keys are still to be read
  EXPECT_EQ(Run(), 0);
  // The deposit the caller typed ran whole; the door ended at the menu after it.
  EXPECT_EQ(DoorFile("VORLI.DAT"), Str(AccountBytes("ALICE CALLER", 10)));
  std::vector<sample::User> users = users_;
  users[0].timeLeft = 50;
  EXPECT_EQ(DataFile("USER.SL2"), sample::UserFileBytes(users));
}

// The caller stays on the line but sends nothing after the deposit: the door says so
// in one line and ends at the next key wait, the deposit whole.
TEST_F(DriverTest, ACallerWhoSendsNothingIsHungUpAtTheNextKeyWait) {
  MakeBbs();
  setenv("VORLI_IDLE_MINUTES", "0.005", 1);  // 300 ms
  const int code = RunWithCaller("d10\r", false);
  unsetenv("VORLI_IDLE_MINUTES");
  EXPECT_EQ(code, 0);
  EXPECT_NE(received_.find("\r\nNo key for 0.005 minutes: hanging up.\r\n"), std::string::npos) << received_;
  EXPECT_EQ(DoorFile("VORLI.DAT"), Str(AccountBytes("ALICE CALLER", 10)));
}

TEST_F(DriverTest, MenuScreenGoesOutInFewWrites) {
  MakeBbs();
  EXPECT_EQ(RunWithCaller(""), 0);
  // The screen file and the menu, written at the waits, not character by character.
  EXPECT_LE(writeCalls_, 3u);
  std::cout << "[ figures  ] text teller up to its menu: " << received_.size() << " bytes in " << writeCalls_
            << " write calls\n";
}

}  // namespace
