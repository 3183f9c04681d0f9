// A caller's whole visit, from the BBS's files to the exit code: start-up stops,
// the choice of presentation, deposits and withdrawals in both tellers, the screen
// files, and every byte of the files the door writes.
#include <gtest/gtest.h>

#include "door_fixture.h"
#include "drivers/multitasker.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/screen.h"

namespace {

using pc::FileOp;
using vorli_test::AccountBytes;

std::array<uint8_t, 3> Today() {
  const pc::dos::Date d = pc::dos::GetDate();
  return {static_cast<uint8_t>(d.year % 100), d.month, d.day};
}

std::string Bytes(const sample::Bytes& b) { return std::string(b.begin(), b.end()); }

class TellerTest : public vorli_test::DoorTest {
 protected:
  // The caller (user 1, level 10: maximum balance 60, 30 a day) with `timeLeft`,
  // and an account already holding `balance`.
  void GiveCaller(int16_t timeLeft, int16_t balance, std::array<uint8_t, 3> last = {}, int16_t withdrawn = 0) {
    users_[0].timeLeft = timeLeft;
    MakeBbs();
    account_ = Bytes(AccountBytes("OTHER CALLER", 5)) + Bytes(AccountBytes("ALICE CALLER", balance, last, withdrawn));
    WriteDoorFile("VORLI.DAT", account_);
  }
  // The user record and the configuration record as they should be after the run.
  sample::Bytes UserFileWith(int16_t timeLeft) {
    std::vector<sample::User> users = users_;
    users[0].timeLeft = timeLeft;
    return sample::UserFileBytes(users);
  }
  sample::Bytes ConfigWith(int16_t callTime) {
    sample::Config c = config_;
    c.callTime = callTime;
    return sample::ConfigBytes(c);
  }
  void ExpectTimes(int16_t timeLeft, int16_t callTime) {
    EXPECT_EQ(DataFile("USER.SL2"), UserFileWith(timeLeft));
    EXPECT_EQ(BbsFile("CONFIG.SL2"), ConfigWith(callTime));
  }
  std::string CallerAccount() const { return DoorFile("VORLI.DAT").substr(34); }
  std::string account_;
};

// --- start-up ---

enum class Broken { kConfig, kUserFile, kDrivers, kLimits, kAccountFile };

struct StopCase {
  const char* name;
  Broken broken;
  int exitCode;
  const char* lines;
};

class StartUpStopTest : public TellerTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  void Break(Broken what) {
    switch (what) {
      case Broken::kConfig: std::filesystem::remove(dir_ / "bbs/CONFIG.SL2"); break;
      case Broken::kUserFile: std::filesystem::remove(dir_ / "bbs/data/USER.SL2"); break;
      case Broken::kDrivers: driversLoaded_ = false; break;
      case Broken::kLimits: std::filesystem::remove(dir_ / "door/VORLI.CFG"); break;
      case Broken::kAccountFile: faults_->Inject({.op = FileOp::kCreateNew, .code = 5, .pathContains = "VORLI"}); break;
    }
  }
};

TEST_P(StartUpStopTest, StopsWithItsLine) {
  MakeBbs();
  Break(GetParam().broken);
  EXPECT_EQ(Run(), GetParam().exitCode);
  const std::string lines = GetParam().lines;
  EXPECT_EQ(vorli_test::ScreenText().substr(0, lines.size()), lines);
  EXPECT_TRUE(vorli_test::BlankFrom(static_cast<int>(std::count(lines.begin(), lines.end(), '\n'))));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartUpStopTest,
    ::testing::Values(StopCase{"NoConfig", Broken::kConfig, 0, "Could Not Open SL Files!\n"},
                      StopCase{"NoUserFile", Broken::kUserFile, 0, "Could not open user file!\nI/O Error Code = 2\n"},
                      StopCase{"NoDrivers", Broken::kDrivers, 0, "Searchlight drivers not available.\n"},
                      StopCase{"NoLimits", Broken::kLimits, 0, "VORLI.CFG not found! Exiting...\n"},
                      StopCase{"AccountFileNotCreated", Broken::kAccountFile, 1, "Error creating VORLI.DAT.\n"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(TellerTest, WithoutDriversTheCallerIsStillReadFirst) {
  MakeBbs();
  driversLoaded_ = false;
  EXPECT_EQ(Run(), 0);
  // CONFIG.SL2 and NODES.SL2, USER.SL2 and ALIAS.SL2 were all opened, the node's journal
  // looked for; the caller's record read.
  EXPECT_EQ(faults_->Calls(FileOp::kOpen), 5);
  EXPECT_GE(faults_->Calls(FileOp::kRead), 5);
  EXPECT_TRUE(remote_.empty());
}

TEST_F(TellerTest, PausesCountByTheTimerMethodOfTheConfiguration) {
  config_.timerMethod = drivers::timer::kBiosDataArea;
  MakeBbs();
  driversLoaded_ = false;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(drivers::Multitasker.TimerMethod, drivers::timer::kBiosDataArea);
}

// --- presentation ---

struct PresentationCase {
  const char* name;
  uint8_t rip, ansi;
  uint32_t link;
  enum { kText, kRip, kNone } teller;
};

class PresentationTest : public TellerTest, public ::testing::WithParamInterface<PresentationCase> {};

TEST_P(PresentationTest, FollowsRipAnsiAndTheCallsValue) {
  const PresentationCase& c = GetParam();
  config_.ripFlag = c.rip;
  config_.ansiFlag = c.ansi;
  config_.linkValue = c.link;
  MakeBbs();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(stdout_ == ansi_, c.teller == PresentationCase::kText);
  EXPECT_EQ(remote_.rfind("!|*\r\n", 0) == 0, c.teller == PresentationCase::kRip);
  if (c.teller == PresentationCase::kNone) {
    EXPECT_TRUE(remote_.empty());
    EXPECT_TRUE(stdout_.empty());
  }
  // Every caller who reaches the teller's choice has an account.
  EXPECT_EQ(DoorFile("VORLI.DAT"), Bytes(AccountBytes("ALICE CALLER", 0)));
}

INSTANTIATE_TEST_SUITE_P(Rule, PresentationTest,
                         ::testing::Values(PresentationCase{"RipCallerWithCallValueZero", 1, 1, 0,
                                                            PresentationCase::kText},
                                           PresentationCase{"RipAndAnsi", 1, 1, 2400, PresentationCase::kRip},
                                           PresentationCase{"RipOnly", 1, 0, 2400, PresentationCase::kRip},
                                           PresentationCase{"AnsiOnly", 0, 1, 2400, PresentationCase::kText},
                                           PresentationCase{"Neither", 0, 0, 2400, PresentationCase::kNone},
                                           PresentationCase{"AnsiByteTwoIsClear", 0, 2, 2400, PresentationCase::kNone}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- the text teller ---

TEST_F(TellerTest, TextMenuIsDrawnInItsWindow) {
  GiveCaller(30, 0);
  EXPECT_EQ(Run(), 0);  // the keys ran out at the menu
  EXPECT_EQ(pc::TheScreen().RowText(6), std::string(17, ' ') + "Please choose a function:");
  EXPECT_EQ(pc::TheScreen().RowText(8), std::string(17, ' ') + " Deposit Time     " + std::string(13, '\xC4') + ">");
  EXPECT_EQ(pc::TheScreen().RowText(10), std::string(17, ' ') + " Withdraw Time    " + std::string(13, '\xC4') + ">");
  EXPECT_EQ(pc::TheScreen().RowText(12), std::string(17, ' ') + " Transfer Time    " + std::string(13, '\xC4') + ">");
  EXPECT_EQ(pc::TheScreen().At({6, 17}).attr & 0x0F, 10);
  EXPECT_EQ(stdout_, ansi_);
}

TEST_F(TellerTest, DepositIsCappedAtTheMaximumBalance) {
  GiveCaller(30, 50);  // maximum 60: only 10 of the 20 leave the call
  Type("d20\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(CallerAccount(), Bytes(AccountBytes("ALICE CALLER", 60)));
  EXPECT_EQ(DoorFile("VORLI.DAT").substr(0, 34), Bytes(AccountBytes("OTHER CALLER", 5)));
  ExpectTimes(20, 20);
  EXPECT_NE(mirrored_.find("--DEPOSIT--Current Balance: 50  Maximum Balance: 60  Time Left: 30Amount (0 to Quit): "),
            std::string::npos);
}

TEST_F(TellerTest, DepositAboveTheTimeLeftIsRefusedAndAskedAgain) {
  GiveCaller(30, 0);
  Type("d31\r0\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(MirroredAttr("Invalid amount!"), 0x8C);  // blinking light red
  EXPECT_EQ(ticks_, 35 + 2);                         // the message's pause, and one slice before each amount read
  EXPECT_EQ(CallerAccount(), Bytes(AccountBytes("ALICE CALLER", 0)));
  ExpectTimes(30, 30);  // a deposit of 0 still writes the records back
}

TEST_F(TellerTest, WithdrawalBeyondTodaysMaximumNamesWhatIsLeft) {
  GiveCaller(30, 100, Today(), 25);
  Type("w10\r5\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(mirrored_.find("WD Today/Max: 25 / 30"), std::string::npos);
  EXPECT_NE(mirrored_.find("Maximum WD is: 5"), std::string::npos);
  EXPECT_EQ(CallerAccount(), Bytes(AccountBytes("ALICE CALLER", 95, Today(), 30)));
  ExpectTimes(35, 35);
}

TEST_F(TellerTest, WithdrawalBeyondTheBalanceIsInvalid) {
  GiveCaller(30, 5);
  Type("w10\r0\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(mirrored_.find("Invalid amount!"), std::string::npos);
  EXPECT_EQ(CallerAccount(), Bytes(AccountBytes("ALICE CALLER", 5, Today(), 0)));
}

TEST_F(TellerTest, ANewDayBringsTheFullDailyMaximumBack) {
  GiveCaller(30, 100, {99, 12, 31}, 30);
  Type("w30\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(mirrored_.find("Maximum WD is"), std::string::npos);
  EXPECT_EQ(CallerAccount(), Bytes(AccountBytes("ALICE CALLER", 70, Today(), 30)));
  ExpectTimes(60, 60);
}

TEST_F(TellerTest, SecondTransactionStartsFromTheTimeLeftCarriedForward) {
  GiveCaller(15, 0);
  Type("d10\rd10\r0\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(mirrored_.find("Time Left: 5"), std::string::npos);
  EXPECT_NE(mirrored_.find("Invalid amount!"), std::string::npos);
  EXPECT_EQ(CallerAccount(), Bytes(AccountBytes("ALICE CALLER", 10)));
  ExpectTimes(5, 20);
  EXPECT_EQ(onlineChecks_, 2);
}

TEST_F(TellerTest, CallerWhoDropsEndsTheDoorAtTheNextOnlineTest) {
  GiveCaller(30, 0);
  online_ = false;
  Type("d10\rd");  // the second D is never read
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(onlineChecks_, 1);
  ExpectTimes(20, 20);
  EXPECT_TRUE(pc::bios::KeyWaiting());
  // Not the orderly exit: the teller's window is still on the screen.
  EXPECT_NE(pc::TheScreen().RowText(6).find("--DEPOSIT--"), std::string::npos);
}

TEST_F(TellerTest, QuitResetsTheScreenAndClosesTheFiles) {
  GiveCaller(30, 0);
  Type("xtQ");  // other keys, T included, do nothing
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(vorli_test::ScreenText(), std::string(25, '\n'));
  EXPECT_EQ(pc::crt::TextAttr() & 0x0F, 7);
  // VORLI.CFG and KIV.ANS when read; then CONFIG.SL2, NODES.SL2, USER.SL2 and ALIAS.SL2,
  // and VORLI.DAT at the exit steps.
  EXPECT_EQ(faults_->Calls(FileOp::kClose), 7);
  EXPECT_EQ(onlineChecks_, 0);
  EXPECT_EQ(CallerAccount(), Bytes(AccountBytes("ALICE CALLER", 0)));
}

TEST_F(TellerTest, TextThatIsNotANumber) {
  // The deposit shows its message and runs as 0; the text withdrawal just asks again.
  GiveCaller(30, 10);
  Type("dabc\rwxyz\r4\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(std::count(mirrored_.begin(), mirrored_.end(), '!'), 1);  // one "Invalid amount!"
  EXPECT_EQ(CallerAccount(), Bytes(AccountBytes("ALICE CALLER", 6, Today(), 4)));
  ExpectTimes(34, 34);
}

TEST_F(TellerTest, ExtendedKeysInTheMenuAreIgnoredWhole) {
  GiveCaller(30, 0);
  TypeExtended(81);  // Page Down: its scan code is the letter Q's code
  TypeExtended(32);  // Alt-D
  Type("q");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(mirrored_.find("--DEPOSIT--"), std::string::npos);
  EXPECT_EQ(vorli_test::ScreenText(), std::string(25, '\n'));
}

// --- amounts that must never move time ---

struct AmountCase {
  const char* name;
  const char* keys;
  int16_t timeLeft, balance;
  const char* message;  // shown before the closing "0"
};

class AmountTest : public TellerTest, public ::testing::WithParamInterface<AmountCase> {};

TEST_P(AmountTest, IsRefusedAndAskedAgain) {
  const AmountCase& c = GetParam();
  GiveCaller(c.timeLeft, c.balance);
  Type(c.keys);
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(mirrored_.find(c.message), std::string::npos);
  // Only the closing 0 ran: nothing moved.
  const bool withdrawal = c.keys[0] == 'w';
  EXPECT_EQ(CallerAccount(),
            Bytes(AccountBytes("ALICE CALLER", c.balance, withdrawal ? Today() : std::array<uint8_t, 3>{})));
  ExpectTimes(c.timeLeft, 30);
}

INSTANTIATE_TEST_SUITE_P(
    Mended, AmountTest,
    ::testing::Values(AmountCase{"NegativeDeposit", "d-10\r0\r", 30, 0, "Invalid amount!"},
                      AmountCase{"NegativeWithdrawal", "w-10\r0\r", 30, 20, "Invalid amount!"},
                      AmountCase{"WrapsToNegative", "w40000\r0\r", 30, 20, "Invalid amount!"},
                      AmountCase{"WrapsToSmall", "d70000\r0\r", 30, 0, "Invalid amount!"},
                      AmountCase{"ZeroLeavesWithNegativeTimeLeft", "d0\r", -5, 0, "Amount (0 to Quit)"},
                      AmountCase{"ZeroLeavesWithNegativeBalance", "w0\r", 30, -3, "Amount (0 to Quit)"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(TellerTest, TimeLeftNeverWrapsPastSixteenBits) {
  limits_ = "10=32767;32767\r\n";
  GiveCaller(30, 0);
  users_[0].timeLeft = 32760;
  MakeBbs();
  WriteDoorFile("VORLI.DAT", Bytes(AccountBytes("ALICE CALLER", 100)));
  Type("w10\r0\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(mirrored_.find("Invalid amount!"), std::string::npos);
  EXPECT_EQ(DataFile("USER.SL2"), UserFileWith(32760));
}

TEST_F(TellerTest, AnotherNodesChangesToTheRecordsSurviveATransaction) {
  GiveCaller(30, 0);
  // Between the two deposits the BBS changes other fields of both records.
  onOnlineCheck_ = [this] {
    sample::Bytes user = DataFile("USER.SL2");
    user[12 + 100] = 0xEE;
    WriteDataFile("USER.SL2", user);
    sample::Bytes config = BbsFile("CONFIG.SL2");
    config[3000] = 0xEE;
    WriteBbsFile("CONFIG.SL2", config);
  };
  Type("d5\rd5\r");
  EXPECT_EQ(Run(), 0);
  sample::Bytes user = UserFileWith(20);
  user[12 + 100] = 0xEE;
  sample::Bytes config = ConfigWith(20);
  config[3000] = 0xEE;
  EXPECT_EQ(DataFile("USER.SL2"), user);
  EXPECT_EQ(BbsFile("CONFIG.SL2"), config);
}

// --- the RIPscrip teller ---

class RipTellerTest : public TellerTest {
 protected:
  void SetUp() override {
    TellerTest::SetUp();
    config_.ripFlag = 1;
  }
};

TEST_F(RipTellerTest, CallerReceivesTheScreenFileThenTheCommands) {
  GiveCaller(30, 7);
  Type("d5\r");
  EXPECT_EQ(Run(), 0);
  const std::string menu = "\x1B[2J\r\n!|g0306\r\n";
  EXPECT_EQ(remote_, "!|*\r\n" + rip_ + menu +
                         "\x1B[2J\r\n!|g0003\r\n!|g0004\r\n!|g0005\r\n!|g0008\r\n!|g000A\r\n!|>\r\n" + menu);
  EXPECT_EQ(mirrored_,
            "Please choose a function:--DEPOSIT--Current Balance: 7Maximum Balance: 60Time Left: 30"
            "Amount (0 to Quit): Use the # or * key for Enter 5Please choose a function:");
  // The note was shown locally only.
  EXPECT_EQ(MirroredAttr("Displaying KIV.RIP"), -1);
  EXPECT_TRUE(stdout_.empty());
  EXPECT_EQ(CallerAccount(), Bytes(AccountBytes("ALICE CALLER", 12)));
  ExpectTimes(25, 25);
}

TEST_F(RipTellerTest, RefusalIsPlacedOnTheTextWindow) {
  GiveCaller(30, 100, Today(), 25);
  Type("w10\r0\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(remote_.find("!|g000A\r\n!|>\r\n!|g030C\r\n!|g000A\r\n!|>\r\n"), std::string::npos);
  EXPECT_NE(mirrored_.find("Max WD per day: 30"), std::string::npos);
  EXPECT_EQ(MirroredAttr("Maximum WD is: 5"), 0x8C);
}

TEST_F(RipTellerTest, DepositRefusalUsesItsOwnPosition) {
  GiveCaller(30, 0);
  Type("dabc\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(remote_.find("!|g030B\r\n"), std::string::npos);
  EXPECT_NE(mirrored_.find("Invalid amount!"), std::string::npos);
  ExpectTimes(30, 30);  // text that is no number runs as 0
}

TEST_F(RipTellerTest, QuitEndsThroughTheOrderlyExit) {
  GiveCaller(30, 0);
  Type("Q");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(vorli_test::ScreenText(), std::string(25, '\n'));
  EXPECT_EQ(faults_->Calls(FileOp::kClose), 7);  // VORLI.CFG, KIV.RIP, the four BBS files, VORLI.DAT
}

// --- screen files ---

TEST_F(TellerTest, MissingAnsiScreenFileIsARunTimeError) {
  MakeBbs();
  std::filesystem::remove(dir_ / "door/KIV.ANS");
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(vorli_test::ScreenLines(1), "Runtime error 2\n");
}

TEST_F(RipTellerTest, MissingRipScreenFileStopsAfterTheNoteAndTheReset) {
  MakeBbs();
  std::filesystem::remove(dir_ / "door/KIV.RIP");
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(vorli_test::ScreenLines(2), "Displaying KIV.RIP\nRuntime error 2\n");
  EXPECT_EQ(remote_, "!|*\r\n");
}

struct ScreenFileCase {
  const char* name;
  std::string file;
  std::string sent;
};

class ScreenFileTest : public TellerTest, public ::testing::WithParamInterface<ScreenFileCase> {};

TEST_P(ScreenFileTest, IsSentLineByLine) {
  ansi_ = GetParam().file;
  MakeBbs();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(stdout_, GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Files, ScreenFileTest,
                         ::testing::Values(ScreenFileCase{"CtrlZEndsIt", "one\r\ntwo\x1A three\r\n", "one\r\ntwo\r\n"},
                                           ScreenFileCase{"LongLineCut", std::string(300, 'x') + "\r\nend",
                                                          std::string(255, 'x') + "\r\nend\r\n"},
                                           ScreenFileCase{"LineFeedsOnly", "a\nb\nc\n", "a\nb\nc\n\r\n"},
                                           ScreenFileCase{"Empty", "", ""}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
