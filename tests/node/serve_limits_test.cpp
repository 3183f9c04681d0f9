// `vorli-node serve` against hostile and unlucky callers, as real processes on
// 127.0.0.1: passwords and the password file, the log-on deadline, the log-on
// limits with the server's processes counted, one node per caller (a second
// server on the same BBS included), the idle hang-up in the door, and SIGTERM.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "bbs/config.h"
#include "common/record_fields.h"
#include "serve_fixture.h"

namespace {

namespace fs = std::filesystem;
using vorli_test::kAlicePassword;
using vorli_test::kBobPassword;
using vorli_test::ServeTest;
using vorli_test::process::ChildrenOf;
using vorli_test::process::Slurp;

// True when `text` is in no file below `dir`.
bool NowhereBelow(const fs::path& dir, const std::string& text) {
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && Slurp(entry.path()).find(text) != std::string::npos) {
      ADD_FAILURE() << text << " is in " << entry.path();
      return false;
    }
  return true;
}

class LogonTest : public ServeTest {};

TEST_F(LogonTest, TheRightPasswordEntersTheDoorAndTheFileHoldsOnlyHashes) {
  StartServer(2);
  const int caller = Connect();
  LogOnToMenu(caller, "alice SMITH", kAlicePassword);
  Send(caller, "q");
  const std::optional<std::string> rest = ReadToHangUp(caller);
  ASSERT_TRUE(rest);
  EXPECT_NE(rest->find("You have 60 minutes left. Goodbye."), std::string::npos) << *rest;

  const fs::path file = bbs_ / "DATA" / node::host::kPasswordFileName;
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const std::string text = Slurp(file);
  EXPECT_TRUE(
      std::regex_match(text, std::regex("ALICE SMITH\t\\$argon2id\\$[^\t\n]+\nBOB JONES\t\\$argon2id\\$[^\t\n]+\n")))
      << text;
  for (const char* secret : {kAlicePassword, kBobPassword}) EXPECT_TRUE(NowhereBelow(bbs_, secret));
}

TEST_F(LogonTest, ANameWithoutAPasswordIsToldSoInOneLine) {
  StartServer(2);
  const int caller = Connect();
  ReadUntil(caller, "Name: ");
  Send(caller, "Carol White\r\nanything\r\n");
  ReadUntil(caller, "Password: ");
  const std::optional<std::string> rest = ReadToHangUp(caller);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "\r\nThis name has no password for calls from the network; ask the system operator.\r\n");
}

TEST_F(LogonTest, ThePasswdCommandSetsAHashFromStandardInputAndRefusesAnEmptyOne) {
  struct Case {
    const char* input;
    int code;
  };
  for (const Case& c : {Case{"\n", 1}, Case{"", 1}, Case{"carol's new one\r\n", 0}}) {
    SCOPED_TRACE(c.input);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      close(in[1]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(vorli_test::process::HostProgram().c_str(), "vorli-node", "passwd", "--bbs", bbs_.c_str(), "Carol", "White",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    EXPECT_EQ(write(in[1], c.input, strlen(c.input)), static_cast<ssize_t>(strlen(c.input)));
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), c.code);
  }
  EXPECT_TRUE(NowhereBelow(bbs_, "carol's new one"));
  StartServer(2);
  const int caller = Connect();
  LogOnToMenu(caller, "Carol White", "carol's new one");
}

TEST_F(LogonTest, APasswordFileOthersMayReadStopsTheServer) {
  const fs::path file = bbs_ / "DATA" / node::host::kPasswordFileName;
  for (const mode_t mode : {mode_t{0644}, mode_t{0640}, mode_t{0602}}) {
    chmod(file.c_str(), mode);
    int log = -1;
    const pid_t server = vorli_test::process::StartServe(bbs_, 2, log);
    int status = 0;
    waitpid(server, &status, 0);
    const std::string said = vorli_test::process::ReadUpTo(log, "\n", kPatience);
    close(log);
    EXPECT_EQ(WEXITSTATUS(status), 1) << mode;
    EXPECT_NE(said.find("chmod 600"), std::string::npos) << said;
  }
}

TEST_F(LogonTest, ALogOnThatTakesTooLongIsHungUp) {
  StartServer(2, {"--logon-seconds", "1"});
  const int silent = Connect(), slow = Connect();
  ReadUntil(slow, "Name: ");
  Send(slow, "Alice Smith\r\n");
  ReadUntil(slow, "Password: ");
  Send(slow, "alice");  // and never Enter
  for (int fd : {silent, slow}) {
    const std::optional<std::string> rest = ReadToHangUp(fd);
    ASSERT_TRUE(rest);
    EXPECT_TRUE(rest->ends_with("\r\nThe log-on took longer than 1 seconds. Goodbye.\r\n")) << *rest;
    Hang(fd);
  }
  const auto deadline = vorli_test::process::Clock::now() + kPatience;
  while (!ChildrenOf(server_).empty() && vorli_test::process::Clock::now() < deadline) usleep(10000);
  EXPECT_TRUE(ChildrenOf(server_).empty()) << "the log-ons' processes have ended";
}

// At most --max-logons in log-on at once and three from one address; the rest are
// answered by the listening process, whose children do not grow.
TEST_F(LogonTest, LogOnLimitsRefuseWithoutAProcessOfTheirOwn) {
  StartServer(2, {"--max-logons", "4"});
  for (int i = 0; i < 3; ++i) ReadUntil(Connect(), "Name: ");
  const char* const fromAddress = "\r\nToo many connections from your address. Please call again later.\r\n";
  const char* const tooMany = "\r\nToo many callers are logging on. Please call again later.\r\n";
  for (int round = 0; round < 5; ++round) {
    const int fd = Connect();
    EXPECT_EQ(ReadToHangUp(fd), fromAddress);
    Hang(fd);
  }
  const int fourth = Connect("127.0.0.2");
  ReadUntil(fourth, "Name: ");
  for (int round = 0; round < 5; ++round)
    for (const char* from : {"127.0.0.1", "127.0.0.3"}) {
      const int fd = Connect(from);
      EXPECT_EQ(ReadToHangUp(fd), tooMany) << from;
      Hang(fd);
    }
  EXPECT_EQ(ChildrenOf(server_).size(), 4u);
  // A log-on that ends makes room again.
  Hang(fourth);
  bool admitted = false;
  for (const auto deadline = vorli_test::process::Clock::now() + kPatience; !admitted;) {
    ASSERT_LT(vorli_test::process::Clock::now(), deadline);
    const int fd = Connect("127.0.0.3");
    admitted = ReadUpTo(fd, "Name: ").ends_with("Name: ");
    Hang(fd);
    if (!admitted) usleep(20000);
  }
}

// A flood of connections over the limit adds two lines to the log, not one each:
// the first refusal as it comes, the rest summed up (here at the stop, before the
// minute is over).
TEST_F(LogonTest, RefusalsAreSummedUpInsteadOfLoggedOneByOne) {
  StartServer(2, {"--max-logons", "1"});
  ReadUntil(Connect(), "Name: ");
  constexpr int kFlood = 200;
  for (int round = 0; round < kFlood; ++round) {
    const int fd = Connect("127.0.0.5");
    EXPECT_TRUE(ReadToHangUp(fd));
    Hang(fd);
  }
  ASSERT_EQ(StopServer(), 0);
  const std::string log = LogUpTo("every call has ended; stopped");
  size_t refusedLines = 0;
  for (size_t at = log.find(" refused: "); at != std::string::npos; at = log.find(" refused: ", at + 1)) ++refusedLines;
  EXPECT_EQ(refusedLines, 1u) << log;
  EXPECT_NE(log.find("127.0.0.5 refused: too many in log-on\n"), std::string::npos) << log;
  EXPECT_NE(log.find("server: refused " + std::to_string(kFlood - 1) +
                     " more from 127.0.0.5 in the last minute (too many in log-on " + std::to_string(kFlood - 1) + ")"),
            std::string::npos)
      << log;
  EXPECT_LT(log.size(), 2000u);
}

// A guessing run from one address: from the fourth quick failure on, the address
// is refused for a growing time, and the account's checks wait; a caller from
// elsewhere still gets in at once, and the right caller of the guessed account
// too, after the account's wait (at most 10 s).
TEST_F(LogonTest, GuessedPasswordsBringAPenaltyAndTheRightCallerStillGetsIn) {
  StartServer(2);
  auto guess = [this](int fd) {
    Send(fd, "Alice Smith\r\n");
    ReadUntil(fd, "Password: ");
    Send(fd, "guess\r\n");
  };
  const int first = Connect();
  for (int i = 0; i < 3; ++i) {
    ReadUntil(first, "Name: ");
    guess(first);
  }
  EXPECT_TRUE(ReadToHangUp(first));
  const int second = Connect();
  ReadUntil(second, "Name: ");
  guess(second);
  ReadUntil(second, "Wrong name or password.");
  LogUpTo("failed password for Alice Smith (user 1) from 127.0.0.1");  // the fourth
  const int refused = Connect();
  EXPECT_EQ(ReadToHangUp(refused), "\r\nToo many failed log-ons from your address. Please call again later.\r\n");
  EXPECT_NE(LogUpTo("penalty after failed passwords").find("127.0.0.1 refused"), std::string::npos);
  // Bob, from another address: no penalty of his.
  const int bob = Connect("127.0.0.2");
  const auto bobStart = vorli_test::process::Clock::now();
  LogOnToMenu(bob, "Bob Jones", kBobPassword);
  // Alice herself, from a third address: after the account's wait.
  const int alice = Connect("127.0.0.3");
  const auto aliceStart = vorli_test::process::Clock::now();
  LogOnToMenu(alice, "Alice Smith", kAlicePassword);
  std::cout << "[ figures  ] after four failed passwords for Alice: Bob logged on in "
            << std::chrono::duration<double>(aliceStart - bobStart).count() << " s, Alice in "
            << std::chrono::duration<double>(vorli_test::process::Clock::now() - aliceStart).count() << " s\n";
}

class OneNodeTest : public ServeTest {};

TEST_F(OneNodeTest, ANameAlreadyOnANodeIsRefused) {
  StartServer(3);
  const int first = Connect();
  LogOnToMenu(first, "Alice Smith", kAlicePassword);
  const int second = Connect();
  NameAndPassword(second, "Alice Smith", kAlicePassword);
  const std::optional<std::string> rest = ReadToHangUp(second);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "\r\n\r\nYou are already on node 1.\r\n") << "told right after the password";
  const std::string node2 = Config(2);
  EXPECT_EQ(sample::ConfigBytes(sample::SampleConfig(2, kSampleNodes)), sample::Bytes(node2.begin(), node2.end()))
      << "no call written on another node";
}

// The first server dies without a word; its call goes on, holding node 1. A
// second server on the same BBS puts the next caller on node 2.
TEST_F(OneNodeTest, ARestartedServerSkipsTheNodeOfACallStillInTheDoor) {
  StartServer(2);
  const int alice = Connect();
  LogOnToMenu(alice, "Alice Smith", kAlicePassword);
  kill(server_, SIGKILL);
  ASSERT_TRUE(WaitForServer());
  const std::string node1 = Config(1), node2 = Config(2);

  StartServer(2);
  const int bob = Connect();
  LogOnToMenu(bob, "Bob Jones", kBobPassword);
  const std::string nowOnNode2 = Config(2);
  EXPECT_NE(nowOnNode2, node2);
  EXPECT_EQ(common::GetLong(reinterpret_cast<const uint8_t*>(nowOnNode2.data()), bbs::cfg::UserNumber), 2u);
  EXPECT_EQ(Config(1), node1) << "node 1 left to Alice's call";
  const int third = Connect();
  const std::optional<std::string> refused = ReadToHangUp(third);
  EXPECT_EQ(refused, "\r\nAll nodes are busy. Please call again later.\r\n");

  Send(alice, "q");  // the orphaned call still runs to its end
  const std::optional<std::string> rest = ReadToHangUp(alice);
  ASSERT_TRUE(rest);
  EXPECT_NE(rest->find("You have 60 minutes left. Goodbye."), std::string::npos);
}

TEST_F(OneNodeTest, ACallerWhoSendsNothingInTheDoorIsHungUpWithTheFilesIntact) {
  StartServer(2, {"--idle-minutes", "0.02"});
  const std::string users = Slurp(bbs_ / "DATA/USER.SL2");
  const int caller = Connect();
  LogOnToMenu(caller, "Alice Smith", kAlicePassword);
  const auto quietFrom = vorli_test::process::Clock::now();
  const std::optional<std::string> rest = ReadToHangUp(caller);
  ASSERT_TRUE(rest);
  std::cout << "[ figures  ] hung up "
            << std::chrono::duration<double>(vorli_test::process::Clock::now() - quietFrom).count()
            << " s after the last key (limit 1.2 s)\n";
  EXPECT_TRUE(std::regex_search(*rest, std::regex("No key for 0\\.02 minutes: hanging up\\.\r\n[\\s\\S]*"
                                                  "You have 60 minutes left\\. Goodbye\\.\r\n$")))
      << *rest;
  EXPECT_NE(LogUpTo("door exit code").find("Alice Smith"), std::string::npos);
  EXPECT_EQ(Slurp(bbs_ / "DATA/USER.SL2"), users);
  EXPECT_FALSE(fs::exists(bbs_ / "DOOR/VORL0001.JNL")) << "no transaction left half written";
}

// A caller in the door who goes on typing keys that redraw and reads nothing is
// hung up within the write timeout as a dropped line: the door ends with 0, the
// files are whole, the node is free, and the same caller gets on again.
TEST_F(OneNodeTest, ACallerWhoStopsReadingInTheDoorIsHungUpAndTheNodeFreed) {
  StartServer(1, {"--write-timeout", "1"});
  const std::string users = Slurp(bbs_ / "DATA/USER.SL2");
  constexpr int kSmallWindow = 2048;
  const int caller = ConnectTo(port_, "127.0.0.1", kSmallWindow);
  // A RIPscrip caller: the door sends each screen whole, however many keys it
  // takes at once, so the line fills at the same pace on a busy machine.
  ReadUntil(caller, "Name: ");
  Send(caller, "Alice Smith\r\n");
  ReadUntil(caller, "Password: ");
  Send(caller, std::string(kAlicePassword) + "\r\n");
  AnswerProbe(caller);
  ReadUntil(caller, "ANSI graphics (Y/N)? ");
  Send(caller, "Y\r\n");
  ReadUntil(caller, "RIPscrip graphics (Y/N)? ");
  Send(caller, "Y\r\n");
  ReadUntil(caller, "Please choose a function:");
  // Typed, a key a millisecond, until the door has ended.
  std::atomic<bool> stop = false;
  int typed = 0;
  std::thread typist([&] {
    const char* keys[] = {"d", "0\r"};
    while (!stop) {
      const std::string key = keys[typed % 2];
      if (send(caller, key.data(), key.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(key.size()))
        ++typed;
      usleep(1000);
    }
  });
  const auto start = vorli_test::process::Clock::now();
  std::string ended = LogUpTo("door exit code");
  ended += LogUpTo("\n");
  stop = true;
  typist.join();
  EXPECT_NE(ended.find("Alice Smith (user 1): door exit code 0"), std::string::npos) << ended;
  std::cout << "[ figures  ] a telnet caller who reads nothing (write timeout 1 s): " << typed
            << " keys typed, the door ended "
            << std::chrono::duration<double>(vorli_test::process::Clock::now() - start).count()
            << " s after the caller stopped reading\n";
  Hang(caller);
  EXPECT_EQ(Slurp(bbs_ / "DATA/USER.SL2"), users);
  EXPECT_FALSE(fs::exists(bbs_ / "DOOR/VORL0001.JNL")) << "no transaction left half written";
  // The log-on's goodbye to the stalled caller waits no longer than the write
  // timeout either; then the node is free again.
  int again = -1;
  for (auto until = vorli_test::process::Clock::now() + kPatience; vorli_test::process::Clock::now() < until;) {
    again = Connect();
    if (ReadUpTo(again, "Name: ").ends_with("Name: ")) break;
    Hang(again);
    again = -1;
    usleep(50'000);
  }
  ASSERT_GE(again, 0) << "the node stayed taken";
  Send(again, "Alice Smith\r\n");
  ReadUntil(again, "Password: ");
  Send(again, std::string(kAlicePassword) + "\r\n");
  AnswerProbe(again);
  ReadUntil(again, "ANSI graphics (Y/N)? ");
  Send(again, "Y\r\n");
  ReadUntil(again, "RIPscrip graphics (Y/N)? ");
  Send(again, "N\r\n");
  ReadUntil(again, "Transfer Time");
  Send(again, "q");
  const std::optional<std::string> rest = ReadToHangUp(again);
  ASSERT_TRUE(rest);
  EXPECT_NE(rest->find("You have 60 minutes left. Goodbye."), std::string::npos);
}

class StopTest : public ServeTest {};

// SIGTERM: callers in log-on are hung up with a line, a call in the door runs to
// its end, then the server exits.
TEST_F(StopTest, SigtermLetsTheCallInTheDoorFinishThenTheServerExits) {
  StartServer(2);
  const int alice = Connect();
  LogOnToMenu(alice, "Alice Smith", kAlicePassword);
  const int waiting = Connect();
  ReadUntil(waiting, "Name: ");
  kill(server_, SIGTERM);
  const std::optional<std::string> told = ReadToHangUp(waiting);
  EXPECT_EQ(told, "\r\nThe BBS is shutting down. Please call again later.\r\n");
  EXPECT_NE(LogUpTo("SIGTERM").find("SIGTERM"), std::string::npos);
  int status = 0;
  EXPECT_EQ(waitpid(server_, &status, WNOHANG), 0) << "the server waits for the call";

  Send(alice, "d");
  ReadUntil(alice, "Amount (0 to Quit): ");
  Send(alice, "10\r");
  ReadUntil(alice, "Transfer Time");
  Send(alice, "q");
  const std::optional<std::string> rest = ReadToHangUp(alice);
  ASSERT_TRUE(rest);
  EXPECT_NE(rest->find("You have 50 minutes left. Goodbye."), std::string::npos) << *rest;
  EXPECT_EQ(WaitForServer(), 0);
  EXPECT_NE(LogUpTo("every call has ended").find("every call has ended"), std::string::npos);
}

// The calls still in the door are hung up after --drain-seconds, or at once at a
// second SIGTERM; each door ends as for a dropped line.
TEST_F(StopTest, TheDrainTimeOrASecondSigtermHangsUpTheCalls) {
  struct Case {
    const char* drainSeconds;
    bool secondSignal;
    const char* why;
  };
  for (const Case& c : {Case{"1", false, "drain time up"}, Case{"600", true, "a second signal"}}) {
    SCOPED_TRACE(c.why);
    StartServer(2, {"--drain-seconds", c.drainSeconds});
    const int alice = Connect();
    LogOnToMenu(alice, "Alice Smith", kAlicePassword);
    kill(server_, SIGTERM);
    LogUpTo("SIGTERM");
    if (c.secondSignal) kill(server_, SIGTERM);
    const std::optional<std::string> rest = ReadToHangUp(alice);
    ASSERT_TRUE(rest);
    EXPECT_NE(rest->find("You have 60 minutes left. Goodbye."), std::string::npos) << *rest;
    Hang(alice);
    EXPECT_EQ(WaitForServer(), 0);
    EXPECT_NE(LogUpTo("hanging up").find(c.why), std::string::npos);
  }
}

}  // namespace
