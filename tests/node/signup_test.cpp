// New callers signing up through `vorli-node serve` on 127.0.0.1: a sign-up makes a
// user the door finds (a deposit, a second call with the new password); nothing
// is offered when sign-up is off or the name is a user's in any case; the offer's
// refusals each leave no user; the per-address cap; two sign-ups at once for one
// name. The sign-ups file's bookkeeping on its own.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "../door/door_fixture.h"
#include "common/record_fields.h"
#include "node/host/bbs_records.h"
#include "node/host/sign_up.h"
#include "serve_fixture.h"

namespace {

namespace fs = std::filesystem;
using node::host::SignUpEntry;
using vorli_test::kAlicePassword;
using vorli_test::ServeTest;
using vorli_test::process::Slurp;

constexpr const char* kWrong = "Wrong name or password.\r\n";

class SignUpTest : public ServeTest {
 protected:
  void SetUp() override {
    ServeTest::SetUp();
    WriteLevels(sample::SampleLevels() + "new 10\n");
  }
  void WriteLevels(const std::string& text) const { std::ofstream(Data() / "vorli-node.levels") << text; }
  fs::path Data() const { return bbs_ / "DATA"; }
  std::vector<node::host::UserEntry> Users() const { return node::host::ReadCallers(Data() / "USER.SL2"); }

  // Name and password typed, up to the offer for `shown`.
  void ToOffer(int fd, const std::string& name, const std::string& password, const std::string& shown) {
    ReadUntil(fd, "Name: ");
    Send(fd, name + "\r\n");
    ReadUntil(fd, "Password: ");
    Send(fd, password + "\r\n");
    ReadUntil(fd, "Sign up as " + shown + " (Y/N)? ");
  }
  // Up to the welcome of user `number`.
  void SignUp(int fd, const std::string& name, const std::string& password, uint32_t number) {
    ToOffer(fd, name, password, name);
    Send(fd, "Y\r\n");
    ReadUntil(fd, "Password again: ");
    Send(fd, password + "\r\n");
    ReadUntil(fd, "Welcome, " + name + ": you are user " + std::to_string(number) + ".\r\n");
  }
  // After the log-on: the character set, ANSI yes, RIPscrip no, up to the menu.
  void TerminalToMenu(int fd) {
    AnswerProbe(fd);
    ReadUntil(fd, "ANSI graphics (Y/N)? ");
    Send(fd, "Y\r\n");
    ReadUntil(fd, "RIPscrip graphics (Y/N)? ");
    Send(fd, "N\r\n");
    ReadUntil(fd, "Transfer Time");
  }
  // From the menu: a deposit of `minutes`, then Quit; what the goodbye says. Once
  // the caller has hung up too, the call's process ends and frees the user.
  std::string DepositAndQuit(int fd, int minutes) {
    Send(fd, "d");
    ReadUntil(fd, "Amount (0 to Quit): ");
    Send(fd, std::to_string(minutes) + "\r");
    ReadUntil(fd, "Transfer Time");
    return Quit(fd);
  }
  std::string Quit(int fd) {
    Send(fd, "q");
    const std::string goodbye = ReadToHangUp(fd).value_or("(no hang-up)");
    Hang(fd);
    const auto deadline = vorli_test::process::Clock::now() + kPatience;
    while (vorli_test::process::ChildrenOf(server_).size() > callsLeft_ && vorli_test::process::Clock::now() < deadline)
      usleep(10000);
    return goodbye;
  }
  size_t callsLeft_ = 0;  // the calls that stay on while a test's caller quits
};

TEST_F(SignUpTest, ANewCallerSignsUpBanksMinutesAndCallsAgainWithItsPassword) {
  // The day file's date is compared with the test's own: the host whose log-on
  // keeps a faked clock, should the test run under one.
  StartServer(2, {}, vorli_test::process::DatedHostProgram());
  const int fd = Connect();
  ReadUntil(fd, "Name: ");
  Send(fd, "  Dave Brown \r\n");  // the blanks around a name are no part of it
  ReadUntil(fd, "Password: ");
  Send(fd, "dave's new one\r\n");
  ReadUntil(fd, "Sign up as Dave Brown (Y/N)? ");
  Send(fd, "y\r\n");
  ReadUntil(fd, "Password again: ");
  Send(fd, "dave's new one\r\n");
  ReadUntil(fd, "Welcome, Dave Brown: you are user 5.\r\n");
  TerminalToMenu(fd);
  const std::string goodbye = DepositAndQuit(fd, 5);
  EXPECT_NE(goodbye.find("You have 55 minutes left. Goodbye."), std::string::npos) << goodbye;

  const std::vector<node::host::UserEntry> users = Users();
  ASSERT_EQ(users.size(), 5u);
  EXPECT_EQ(users[4].name, "Dave Brown");
  EXPECT_EQ(users[4].accessLevel, 10);  // the levels file's "new 10", whose day is 60 minutes
  EXPECT_EQ(users[4].timeLeft, 55);
  const std::string alias = Slurp(Data() / "ALIAS.SL2");
  const size_t entry = alias.find(std::string("\x0A") + "DAVE BROWN");
  ASSERT_NE(entry, std::string::npos);
  EXPECT_EQ(common::GetLong(reinterpret_cast<const uint8_t*>(alias.data()), entry + 26), 5u);
  EXPECT_NE(Slurp(Data() / "vorli-node.passwords").find("DAVE BROWN\t$argon2id$"), std::string::npos);
  EXPECT_NE(Slurp(Data() / "vorli-node.days").find("DAVE BROWN\t" + vorli_test::process::TodayText() + "\t"),
            std::string::npos);
  const sample::Bytes account = vorli_test::AccountBytes("DAVE BROWN", 5);
  EXPECT_NE(Slurp(bbs_ / "DOOR/VORLI.DAT").find(std::string(account.begin(), account.end())), std::string::npos);
  const std::string logged = LogUpTo("signed up: ");
  EXPECT_NE((logged + LogUpTo("\n")).find("127.0.0.1: signed up: Dave Brown (user 5), level 10, 60 minutes today\n"),
            std::string::npos);
  for (const auto& file : fs::recursive_directory_iterator(bbs_)) {
    if (file.is_regular_file()) {
      EXPECT_EQ(Slurp(file.path()).find("dave's new one"), std::string::npos) << file;
    }
  }

  // The second call: the name is a user's now, its password lets it in and no other does.
  const int wrong = Connect();
  ReadUntil(wrong, "Name: ");
  Send(wrong, "dave brown\r\nnot dave's\r\n");
  EXPECT_EQ(ReadUpTo(wrong, "Name: ").find("Sign up"), std::string::npos);
  Hang(wrong);
  const int again = Connect();
  LogOnToMenu(again, "DAVE BROWN", "dave's new one");
  const std::string second = DepositAndQuit(again, 5);
  EXPECT_NE(second.find("You have 50 minutes left. Goodbye."), std::string::npos) << second;
}

// Off without a levels file and without a "new" line in it: an unknown name is a
// wrong log-on as ever, and no user comes of it.
TEST_F(SignUpTest, NothingIsOfferedWhenSignUpIsOff) {
  for (const bool withFile : {false, true}) {
    SCOPED_TRACE(withFile);
    if (withFile)
      WriteLevels(sample::SampleLevels());
    else
      fs::remove(Data() / "vorli-node.levels");
    StartServer(2);
    const int fd = Connect();
    ReadUntil(fd, "Name: ");
    Send(fd, "Dave Brown\r\ndave's new one\r\n");
    const std::string said = ReadUpTo(fd, "Name: ");
    EXPECT_TRUE(said.ends_with(std::string(kWrong) + "Name: ")) << said;
    EXPECT_EQ(said.find("Sign up"), std::string::npos) << said;
    EXPECT_EQ(Users().size(), 4u);
    EXPECT_EQ(StopServer(), 0);
  }
}

// A name that is a user's, in any case and with blanks around it, goes the
// password check's way only: a wrong password is wrong, the right one enters, and
// a user without a password is told so; its password is never replaced.
TEST_F(SignUpTest, AUsersNameInAnyCaseIsNeverOffered) {
  StartServer(2);
  for (const char* name : {"alice smith", "ALICE SMITH", "  aLiCe SmItH "}) {
    const int fd = Connect();
    ReadUntil(fd, "Name: ");
    Send(fd, std::string(name) + "\r\nnot alice's\r\n");
    const std::string said = ReadUpTo(fd, "Name: ");
    EXPECT_TRUE(said.ends_with(std::string(kWrong) + "Name: ")) << name << ": " << said;
    EXPECT_EQ(said.find("Sign up"), std::string::npos) << said;
    Hang(fd);
  }
  const int carol = Connect();
  ReadUntil(carol, "Name: ");
  Send(carol, "carol WHITE\r\ncarol's own\r\n");
  const std::optional<std::string> told = ReadToHangUp(carol);
  ASSERT_TRUE(told);
  EXPECT_NE(told->find("This name has no password"), std::string::npos) << *told;
  EXPECT_EQ(Users().size(), 4u);
  const int alice = Connect();
  LogOnToMenu(alice, "Alice Smith", kAlicePassword);
}

// Each way the offer ends without a user, each followed by the name prompt again
// and logged as a failed password.
TEST_F(SignUpTest, AnOfferDeclinedOrRefusedMakesNoUser) {
  struct Case {
    const char* name;
    const char* password;
    const char* answer;  // nullptr: no offer
    const char* again;   // nullptr: not asked
    std::string said;
  };
  const std::vector<Case> cases = {
      {"Dave Brown", "dave's new one", "N", nullptr, ""},
      {"Dave Brown", "dave's new one", "Y", "dave's other one", "The two passwords differ; you are not signed up.\r\n"},
      {"Dave Brown", "short", "Y", nullptr,
       "A new caller's password is 6 to 128 printable characters; you are not signed up.\r\n"},
      {"A Name Of Twenty Six Chars", "dave's new one", nullptr, nullptr,
       "That name cannot be signed up: a name is 1 to 25 characters.\r\n"},
  };
  StartServer(2);
  const std::string usersBefore = Slurp(Data() / "USER.SL2"), aliasBefore = Slurp(Data() / "ALIAS.SL2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.password);
    const int fd = Connect();
    if (c.answer != nullptr) {
      ToOffer(fd, c.name, c.password, c.name);
      Send(fd, std::string(c.answer) + "\r\n");
    } else {
      ReadUntil(fd, "Name: ");
      Send(fd, std::string(c.name) + "\r\n" + c.password + "\r\n");
      ReadUntil(fd, "Password: ");
    }
    if (c.again != nullptr) {
      ReadUntil(fd, "Password again: ");
      Send(fd, std::string(c.again) + "\r\n");
    }
    const std::string said = ReadUpTo(fd, "Name: ");
    EXPECT_TRUE(said.ends_with(c.said + "Name: ")) << said;
    EXPECT_EQ(said.find("Welcome"), std::string::npos) << said;
    Hang(fd);
  }
  // Each counts as the failed log-on an unknown name always was.
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string failed = "failed password for (unknown name) from 127.0.0.1\n";
    EXPECT_NE(LogUpTo(failed).find(failed), std::string::npos) << i;
  }
  EXPECT_EQ(Slurp(Data() / "USER.SL2"), usersBefore);
  EXPECT_EQ(Slurp(Data() / "ALIAS.SL2"), aliasBefore);
  EXPECT_EQ(Slurp(Data() / "vorli-node.passwords").find("DAVE"), std::string::npos);
  EXPECT_FALSE(fs::exists(Data() / "vorli-node.signups"));
}

// Three sign-ups an hour from one address, the fourth refused in one line; another
// address still may. A caller of the BBS banks minutes meanwhile and after.
TEST_F(SignUpTest, PastTheCapAnAddressMakesNoMoreUsers) {
  StartServer(3);
  const int alice = Connect("127.0.0.9");
  LogOnToMenu(alice, "Alice Smith", kAlicePassword);
  for (int i = 1; i <= node::host::kMostSignUpsPerHour; ++i) {
    const int fd = Connect();
    SignUp(fd, "New Caller " + std::to_string(i), "a good password", static_cast<uint32_t>(4 + i));
    Hang(fd);
  }
  const int fourth = Connect();
  ReadUntil(fourth, "Name: ");
  Send(fourth, "New Caller 4\r\na good password\r\n");
  const std::string said = ReadUpTo(fourth, "Name: ");
  EXPECT_TRUE(said.ends_with(std::string(node::host::kSignUpCapLine) + "Name: ")) << said;
  EXPECT_EQ(said.find("Sign up"), std::string::npos) << said;
  Hang(fourth);
  EXPECT_EQ(Users().size(), 4u + node::host::kMostSignUpsPerHour);

  const int elsewhere = Connect("127.0.0.2");
  ToOffer(elsewhere, "New Caller 4", "a good password", "New Caller 4");
  Hang(elsewhere);
  const std::string goodbye = DepositAndQuit(alice, 10);
  EXPECT_NE(goodbye.find("You have 50 minutes left. Goodbye."), std::string::npos) << goodbye;
  const int after = Connect();
  LogOnToMenu(after, "Alice Smith", kAlicePassword);
  const std::string second = DepositAndQuit(after, 10);
  EXPECT_NE(second.find("You have 40 minutes left. Goodbye."), std::string::npos) << second;
  EXPECT_EQ(Users().size(), 4u + node::host::kMostSignUpsPerHour);
}

// Two callers sign up as one name at the same moment: one user, with the winner's
// password; the other is told and asked its name again.
TEST_F(SignUpTest, TwoSignUpsAtOnceForOneNameMakeOneUser) {
  StartServer(3);
  const int a = Connect("127.0.0.3"), b = Connect("127.0.0.4");
  const std::string passwordA = "twin password A", passwordB = "twin password B";
  ToOffer(a, "Twin Peaks", passwordA, "Twin Peaks");
  ToOffer(b, "twin peaks", passwordB, "twin peaks");
  Send(a, "Y\r\n");
  Send(b, "Y\r\n");
  ReadUntil(a, "Password again: ");
  ReadUntil(b, "Password again: ");
  Send(a, passwordA + "\r\n");
  Send(b, passwordB + "\r\n");
  const std::string saidA = ReadUpTo(a, ".\r\n"), saidB = ReadUpTo(b, ".\r\n");
  const bool aWon = saidA.find("Welcome") != std::string::npos;
  const std::string& won = aWon ? saidA : saidB;
  const std::string& lost = aWon ? saidB : saidA;
  EXPECT_NE(won.find(": you are user 5.\r\n"), std::string::npos) << won;
  EXPECT_NE(lost.find("Another caller signed up with that name just now; you are not signed up.\r\n"),
            std::string::npos)
      << lost;
  ReadUntil(aWon ? b : a, "Name: ");
  TerminalToMenu(aWon ? a : b);
  Hang(aWon ? b : a);
  Quit(aWon ? a : b);

  const std::vector<node::host::UserEntry> users = Users();
  ASSERT_EQ(users.size(), 5u);
  EXPECT_EQ(node::host::PasswordKey(users[4].name), "TWIN PEAKS");
  const int loser = Connect();
  ReadUntil(loser, "Name: ");
  Send(loser, "Twin Peaks\r\n" + (aWon ? passwordB : passwordA) + "\r\n");
  EXPECT_TRUE(ReadUpTo(loser, "Name: ").ends_with(std::string(kWrong) + "Name: "));
  Hang(loser);
  const int winner = Connect();
  LogOnToMenu(winner, "Twin Peaks", aWon ? passwordA : passwordB);
}

// ---------------------------------------------------------------------------
// The sign-ups file's bookkeeping.

TEST(SignUpsFile, ReadsBackWhatItWritesAndRefusesAWrongLine) {
  const std::vector<SignUpEntry> entries = {{"127.0.0.1", 1'800'000'000}, {"2001:db8::/64", 1'800'000'100}};
  std::string problem;
  EXPECT_EQ(node::host::ParseSignUps(node::host::FormatSignUps(entries), problem), entries);
  for (const char* text : {"127.0.0.1\n", "127.0.0.1\tsoon\n", "\t12\n", "127.0.0.1\t-5\n", "a\t1\nb\t2x\n"}) {
    EXPECT_FALSE(node::host::ParseSignUps(text, problem)) << text;
    EXPECT_TRUE(problem.starts_with("line ")) << problem;
  }
}

TEST(SignUpsFile, CountsTheLastHourPerAddressAndIpv6ByItsSlash64) {
  constexpr std::time_t kNow = 1'800'000'000;
  const std::vector<SignUpEntry> made = {
      {"127.0.0.1", kNow - node::host::kSignUpWindow},  // an hour ago: no longer counted
      {"127.0.0.1", kNow - node::host::kSignUpWindow + 1},
      {"127.0.0.1", kNow - 10},
      {"2001:db8::/64", kNow - 5},
      {"2001:db8::/64", kNow - 4},
      {"2001:db8::/64", kNow + 60},  // a clock set back: counted still
  };
  EXPECT_EQ(node::host::RecentSignUps(made, kNow).size(), made.size() - 1);
  EXPECT_EQ(node::host::SignUpsLeft(made, "127.0.0.1", kNow), 1);
  EXPECT_EQ(node::host::SignUpsLeft(made, "127.0.0.2", kNow), 3);
  EXPECT_EQ(node::host::SignUpsLeft(made, "2001:db8::77", kNow), 0);
  EXPECT_EQ(node::host::SignUpsLeft(made, "2001:db8:0:1::77", kNow), 3);
  EXPECT_EQ(node::host::SignUpsLeft(made, "127.0.0.1", kNow + node::host::kSignUpWindow), 3);
}

}  // namespace
