// The node host: the sample BBS as the door reads it, and build/vorli-node run as a
// process (help, command-line errors, the loopback rule, the demo, telnet log-on).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bbs/config.h"
#include "bbs/user_file.h"
#include "common/record_fields.h"
#include "door/limits.h"
#include "node/sample_bbs.h"
#include "process_helpers.h"
#include "serve_fixture.h"
#include "support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using vorli_test::process::Clock;
using vorli_test::process::DrainUntilEnd;
using vorli_test::process::Finished;
using vorli_test::process::HostProgram;
using vorli_test::process::RunProgram;
using vorli_test::process::Slurp;

constexpr auto kPatience = std::chrono::seconds(20);  // far more than any step takes
constexpr int kSampleNodes = 3;

sample::Bytes BytesOf(const std::string& text) { return sample::Bytes(text.begin(), text.end()); }

std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the last line ends in CR LF";
  return lines;
}

// ---------------------------------------------------------------------------
// The sample BBS, read by the door's own parsers.

class SampleBbsTest : public vorli_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    root_ = dir_ / "bbs";
    ASSERT_TRUE(sample::WriteSampleBbs(root_.string(), kSampleNodes));
    setenv("VORLI_DRIVE_C", root_.c_str(), 1);
  }
  void TearDown() override {
    bbs::CloseBbsFiles();
    unsetenv("VORLI_DRIVE_C");
    unsetenv("SLBBS");
    MachineTest::TearDown();
  }
  fs::path root_;
};

TEST_F(SampleBbsTest, EveryNodesConfigurationOpensInTheDoor) {
  for (int node = 1; node <= kSampleNodes; ++node) {
    SCOPED_TRACE(node);
    EXPECT_EQ(fs::file_size(root_ / ("NODE" + std::to_string(node)) / "CONFIG.SL2"), bbs::kConfigRecordSize);
    setenv("SLBBS", ("C:\\NODE" + std::to_string(node)).c_str(), 1);
    bbs::InitBbsFiles();
    ASSERT_TRUE(bbs::OpenBbsFiles(bbs::bbsfiles::kConfig | bbs::bbsfiles::kNodes));
    const uint8_t* c = bbs::BbsFiles.ConfigRecord.data();
    EXPECT_EQ(common::GetWord(c, bbs::cfg::NodeNumber), node);
    EXPECT_EQ(common::GetInt16(c, bbs::cfg::NodeCount), kSampleNodes);
    EXPECT_GE(common::GetInt16(c, bbs::cfg::ConfigVersion), bbs::kMinConfigVersion);
    EXPECT_EQ(bbs::DataPath(), "C:\\DATA\\");
    EXPECT_EQ(common::GetLong(c, bbs::cfg::UserNumber), 1u);
    EXPECT_EQ(c[bbs::cfg::AnsiFlag], 1);
    EXPECT_EQ(c[bbs::cfg::RipFlag], 0);
    EXPECT_EQ(common::GetInt16(c, bbs::cfg::CallTime), 60);
    EXPECT_EQ(c[bbs::cfg::TimerMethod], 2);
    EXPECT_NE(common::GetLong(c, bbs::cfg::LinkValue), 0u);
    EXPECT_EQ(bbs::NodeRecordCount(), kSampleNodes + 1);  // records 0..nodeCount, none added
    bbs::CloseBbsFiles();
  }
}

TEST_F(SampleBbsTest, TheDoorReadsEverySampleCaller) {
  setenv("SLBBS", "C:\\NODE1", 1);
  bbs::InitBbsFiles();
  ASSERT_TRUE(bbs::OpenBbsFiles(bbs::bbsfiles::kConfig));
  bbs::InitUserFiles();
  ASSERT_TRUE(bbs::OpenUserFiles());
  const std::vector<sample::User> users = sample::SampleUsers();
  ASSERT_GE(users.size(), 4u);
  EXPECT_EQ(users.front().name, "Alice Smith");
  EXPECT_EQ(users.back().accessLevel, 255) << "the last caller is the system operator";
  for (uint32_t n = 1; n <= users.size(); ++n) {
    std::array<uint8_t, bbs::kUserRecordBuffer> record{};
    bbs::ReadUserRecord(record.data(), n);
    EXPECT_EQ(common::GetText(record.data(), bbs::user::Name, 30), users[n - 1].name);
    EXPECT_EQ(common::GetWord(record.data(), bbs::user::AccessLevel), users[n - 1].accessLevel);
    EXPECT_EQ(common::GetInt16(record.data(), bbs::user::TimeLeft), users[n - 1].timeLeft);
  }
  bbs::CloseUserFiles();
}

TEST_F(SampleBbsTest, LimitsFileHasAscendingLevelsUpToTheSysop) {
  fs::current_path(root_ / "DOOR");
  const door::LimitsTable table = door::ReadLimitsTable("VORLI.CFG");
  ASSERT_EQ(table.size(), 4u);
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].Level, table[i].Level);
  EXPECT_EQ(table.back().Level, 255);
  EXPECT_EQ(door::LimitsFor(table, 20).MaxBalance, 120);
  EXPECT_EQ(door::LimitsFor(table, 20).MaxWithdrawalPerDay, 60);
  CrLfLines(Slurp(root_ / "DOOR/VORLI.CFG"));
}

// The picture is plain lines: SGR colours, and only the clear and home at the start.
TEST_F(SampleBbsTest, AnsiPictureFitsTheScreenAndLeavesTheMenuWindowBlank) {
  const std::string ansi = Slurp(root_ / "DOOR/KIV.ANS");
  ASSERT_EQ(ansi.rfind("\x1b[2J", 0), 0u);
  const std::vector<std::string> lines = CrLfLines(ansi);
  ASSERT_GE(lines.size(), 16u);
  EXPECT_LE(lines.size(), 20u);
  const std::regex sgr("\x1b\\[[0-9;]*m"), home("^\x1b\\[2J\x1b\\[H");
  int boxChars = 0;
  for (size_t row = 1; row <= lines.size(); ++row) {
    SCOPED_TRACE(row);
    std::string text = std::regex_replace(std::regex_replace(lines[row - 1], home, ""), sgr, "");
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no other escape";
    EXPECT_LE(text.size(), 80u);
    for (char ch : text) boxChars += static_cast<uint8_t>(ch) >= 0xB3 && static_cast<uint8_t>(ch) <= 0xDA;
    if (row < 7 || row > 15) continue;
    text.resize(80, ' ');
    EXPECT_EQ(text.substr(17, 34), std::string(34, ' ')) << "columns 18-51 are the menu's";
  }
  EXPECT_GT(boxChars, 100) << "drawn with CP437 box characters";
  EXPECT_NE(ansi.find("V O R L I"), std::string::npos);
}

TEST_F(SampleBbsTest, RipPictureIsRipCommandLines) {
  const std::vector<std::string> lines = CrLfLines(Slurp(root_ / "DOOR/KIV.RIP"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "!|*");
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("!|", 0), 0u) << line;
}

TEST_F(SampleBbsTest, AnExistingDirectoryIsLeftAlone) {
  const fs::path taken = dir_ / "taken";
  fs::create_directories(taken);
  std::ofstream(taken / "mine.txt") << "keep";
  EXPECT_FALSE(sample::WriteSampleBbs(taken.string(), 2));
  EXPECT_FALSE(sample::WriteSampleBbs(root_.string(), 2));
  EXPECT_EQ(Slurp(taken / "mine.txt"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(taken), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2) << "no half-made sibling";
  EXPECT_EQ(common::GetInt16(BytesOf(Slurp(root_ / "NODE1/CONFIG.SL2")).data(), bbs::cfg::NodeCount), kSampleNodes)
      << "the first sample is still the one there";
}

// ---------------------------------------------------------------------------
// build/vorli-node as a process.

Finished RunHost(const std::vector<std::string>& args, const fs::path& cwd, const std::string& input = "") {
  return RunProgram(HostProgram(), args, cwd, input);
}

class HostProgramTest : public vorli_test::MachineTest {};

TEST_F(HostProgramTest, BothProgramsTellTheirVersionAndKeepTheirHelpWithin80Columns) {
  for (const fs::path& program : {HostProgram(), vorli_test::process::DoorProgram()}) {
    const Finished version = RunProgram(program, {"--version"}, dir_);
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, program.filename().string() + " " + VORLI_VERSION + "\n");
    const Finished help = RunProgram(program, {"--help"}, dir_);
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--version"), std::string::npos) << program;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << program << ": " << line;
  }
}

TEST_F(HostProgramTest, ADemoOrSampleDirectoryWhoseParentIsMissingIsRefused) {
  for (const char* command : {"demo", "sample"}) {
    const Finished f = RunHost({command, (dir_ / "missing/bbs").string()}, dir_);
    EXPECT_EQ(f.code, 1) << command;
    EXPECT_NE(f.err.find("no directory"), std::string::npos) << f.err;
    EXPECT_FALSE(fs::exists(dir_ / "missing")) << command;
  }
}

TEST_F(HostProgramTest, HelpDocumentsTheCommandsAndTheDoorsEnvironment) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
    const Finished f = RunHost(args, dir_);
    EXPECT_EQ(f.code, 0);
    for (const char* word : {"serve",
                             "demo",
                             "passwd",
                             "--listen",
                             "--allow-remote",
                             "--nodes",
                             "--logon-seconds",
                             "--max-logons",
                             "--idle-minutes",
                             "--drain-seconds",
                             "SIGTERM",
                             "SSH",
                             "VORLI_REMOTE",
                             "SLBBS",
                             "VORLI_DRIVE_C",
                             "Exit codes",
                             "--listen-ssh",
                             "--log",
                             "--no-log-time",
                             "LISTEN_FDS",
                             "LISTEN_FDNAMES",
                             "VORLI_CHARSET",
                             "raw:3",
                             "--write-timeout",
                             "VORLI_WRITE_SECONDS"})
      EXPECT_NE(f.out.find(word), std::string::npos) << word;
    std::istringstream lines(f.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  }
}

TEST_F(HostProgramTest, WrongCommandLinesAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {{"dance"},
                                                       {"serve"},
                                                       {"serve", "--bbs"},
                                                       {"serve", "--bbs", "x", "--nodes", "0"},
                                                       {"serve", "--bbs", "x", "--colour"},
                                                       {"serve", "--bbs", "x", "--idle-minutes", "1.2.3"},
                                                       {"serve", "--bbs", "x", "--max-logons", "0"},
                                                       {"serve", "--bbs", "x", "--write-timeout", "0"},
                                                       {"serve", "--bbs", "x", "--write-timeout", "90s"},
                                                       {"serve", "--bbs", "x", "--logon-seconds", "-1"},
                                                       {"passwd", "--bbs", "x"},
                                                       {"passwd", "Alice"},
                                                       {"serve", "--bbs", "x", "--listen", "127.0.0.1"},
                                                       {"serve", "--bbs", "x", "--listen", "localhost:23"},
                                                       {"demo", "a", "b"},
                                                       {"sample"},
                                                       {"accounts"},
                                                       {"accounts", "list"},
                                                       {"accounts", "log", "--since", "May", "x"}};
  for (const auto& args : cases) {
    const Finished f = RunHost(args, dir_);
    EXPECT_EQ(f.code, 2) << args[0] << " " << args.size();
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
  }
}

// The address is checked before anything else, so that nothing is ever bound
// here: with --allow-remote the missing BBS directory is what stops the server.
TEST_F(HostProgramTest, OnlyLoopbackUnlessRemoteIsAllowed) {
  for (const char* address : {"10.0.0.1:2323", "0.0.0.0:2323", "[2001:db8::1]:2323", "[::]:2323"}) {
    SCOPED_TRACE(address);
    const Finished refusedSsh = RunHost({"serve", "--bbs", "missing", "--listen-ssh", address}, dir_);
    EXPECT_EQ(refusedSsh.code, 1);
    EXPECT_NE(refusedSsh.err.find("not a loopback address"), std::string::npos) << refusedSsh.err;
    const Finished refused = RunHost({"serve", "--bbs", "missing", "--listen", address}, dir_);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("not a loopback address"), std::string::npos) << refused.err;
    const Finished allowed = RunHost({"serve", "--bbs", "missing", "--listen", address, "--allow-remote"}, dir_);
    EXPECT_EQ(allowed.code, 1);
    EXPECT_EQ(allowed.err.find("loopback"), std::string::npos) << allowed.err;
    EXPECT_NE(allowed.err.find("missing"), std::string::npos) << allowed.err;
  }
  for (const char* address : {"127.0.0.1:2323", "127.9.9.9:2323", "[::1]:2323"}) {
    const Finished f = RunHost({"serve", "--bbs", "missing", "--listen", address}, dir_);
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.err.find("loopback"), std::string::npos) << address << ": " << f.err;
  }
  EXPECT_EQ(RunHost({"serve", "--bbs", "missing", "--listen", "localhost:23"}, dir_).code, 2);  // no numeric address
}

TEST_F(HostProgramTest, SampleCommandMakesTheBbsOnceOnly) {
  const Finished made = RunHost({"sample", "bbs", "--nodes", "2"}, dir_);
  EXPECT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(fs::exists(dir_ / "bbs/NODE2/CONFIG.SL2"));
  EXPECT_FALSE(fs::exists(dir_ / "bbs/NODE3"));
  const Finished again = RunHost({"sample", "bbs"}, dir_);
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("exists"), std::string::npos);
}

// The door runs as a local logon with "Q" typed on its standard input.
TEST_F(HostProgramTest, DemoMakesTheSampleRunsTheDoorAndTellsTheTimeLeft) {
  const Finished first = RunHost({"demo", "bbs"}, dir_, "Q");
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("Made a sample BBS"), std::string::npos);
  EXPECT_NE(first.out.find("Alice Smith has 60 minutes left."), std::string::npos) << first.out;
  EXPECT_TRUE(fs::exists(dir_ / "bbs/DOOR/VORLI.DAT")) << "the door ran in the door directory";

  std::ofstream(dir_ / "bbs/DOOR/mine.txt") << "keep";
  const Finished second = RunHost({"demo", "bbs"}, dir_, "Q");
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.out.find("Made a sample BBS"), std::string::npos);
  EXPECT_EQ(Slurp(dir_ / "bbs/DOOR/mine.txt"), "keep");
}

// At a terminal the demo keeps the sample's passwords on the screen until Enter;
// only then does the door start (and make VORLI.DAT) and take the screen.
TEST_F(HostProgramTest, AtATerminalTheDemoWaitsForEnterAfterThePasswords) {
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(126);
    execl(HostProgram().c_str(), "vorli-node", "demo", "bbs", nullptr);
    _exit(127);
  }
  std::string shown = vorli_test::process::ReadUpTo(terminal, "start the door: ", kPatience);
  EXPECT_NE(shown.find("Alice Smith:"), std::string::npos) << shown;
  EXPECT_NE(shown.find("press Enter to start the door: "), std::string::npos) << shown;
  usleep(200000);  // a door that did not wait would have started by now
  EXPECT_FALSE(fs::exists(dir_ / "bbs/DOOR/VORLI.DAT")) << "the door waits for the Enter";
  ASSERT_EQ(write(terminal, "\r", 1), 1);
  shown = vorli_test::process::ReadUpTo(terminal, "Please choose", kPatience);
  EXPECT_NE(shown.find("Please choose"), std::string::npos) << "the door's menu after the Enter";
  ASSERT_EQ(write(terminal, "Q", 1), 1);
  const std::string end = vorli_test::process::ReadUpTo(terminal, "minutes left.", kPatience);
  EXPECT_NE(end.find("Alice Smith has 60 minutes left."), std::string::npos) << end;
  int status = 0;
  for (const auto deadline = Clock::now() + kPatience; waitpid(pid, &status, WNOHANG) == 0;) {
    if (Clock::now() > deadline) kill(pid, SIGKILL);
    usleep(10000);
  }
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// ---------------------------------------------------------------------------
// serve, with callers on real sockets.

using vorli_test::kAlicePassword;
using vorli_test::ServeTest;

// An unknown name and a wrong password get the same answer; the third failure
// ends the call, and no call is written.
TEST_F(ServeTest, WrongNamesAndPasswordsGetOneAnswerAndTheThirdEndsTheCall) {
  StartServer(2);
  const std::string before = Config(1);
  const int caller = Connect();
  const std::string greeting = ReadUntil(caller, "Name: ");
  EXPECT_EQ(greeting.rfind("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00", 0), 0u)
      << "WILL ECHO, SGA, BINARY; DO BINARY";
  std::vector<std::string> answers;
  for (const auto& [name, password] : std::vector<std::pair<std::string, std::string>>{
           {"Nobody", kAlicePassword}, {"alice smith", "alice-pa55 word"}}) {
    Send(caller, name + "\r\n");
    ReadUntil(caller, "Password: ");
    const auto sent = Clock::now();
    Send(caller, password + "\r\n");
    answers.push_back(ReadUntil(caller, "Name: "));
    std::cout << "[ figures  ] " << name << ": answered after "
              << std::chrono::duration<double, std::milli>(Clock::now() - sent).count() << " ms\n";
  }
  EXPECT_EQ(answers[0], "\r\nWrong name or password.\r\nName: ") << "nothing of the password echoed";
  EXPECT_EQ(answers[1], answers[0]);
  Send(caller, "Bob Jones\r\nnot-it\r\n");
  const std::optional<std::string> rest = ReadToHangUp(caller);
  ASSERT_TRUE(rest) << "the server hangs up";
  EXPECT_TRUE(std::regex_search(*rest, std::regex("Wrong name or password\\.\r\nGoodbye\\.\r\n$"))) << *rest;
  EXPECT_EQ(rest->find("ANSI"), std::string::npos);
  EXPECT_EQ(Config(1), before) << "no call written";
  const std::string log = LogUpTo("three failed log-ons");
  // One line per failure, in the form fail2ban reads.
  EXPECT_NE(log.find("127.0.0.1: failed password for Alice Smith (user 1) from 127.0.0.1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.1: failed password for (unknown name) from 127.0.0.1\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Nobody"), std::string::npos) << "what was typed as a name is not logged";
  for (const char* secret : {kAlicePassword, "alice-pa55", "not-it"})
    EXPECT_EQ(log.find(secret), std::string::npos) << "no password in the log";
}

// Telnet commands amid the name are taken out (an offer the server did not ask
// for is refused), Backspace and DEL edit, and each line end form ends a line.
// A terminal that tells no type and answers no probe is asked which frame looks
// right; the questions take one key, an Enter after it doing no harm.
TEST_F(ServeTest, KnownCallerGetsTheCallWrittenAndTheDoor) {
  StartServer(2);
  const std::string before = Config(1);
  const int caller = Connect();
  ReadUntil(caller, "Name: ");
  const std::string naws = "\xff\xfb\x1f", nawsSize = std::string("\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0", 9);
  Send(caller, "\xff\xfd\x01" + naws + "  BOB jonnn\x7f" + nawsSize + "\bes \r\n");
  const std::string echoed = ReadUntil(caller, "Password: ");
  EXPECT_NE(echoed.find("\xff\xfe\x1f"), std::string::npos) << "DONT NAWS";
  EXPECT_NE(echoed.find("  BOB jonnn\b \b\b \bes \r\n"), std::string::npos) << "the server's own echo";
  Send(caller, std::string("bob's secrex\x7ft\r\0", 16));  // erased and typed again, never echoed
  const std::string probed = ReadUntil(caller, "Press 1 or 2: ");
  EXPECT_EQ(probed.rfind("\r\n\r\xC3\xA9\x1B[6n\r\x1B[K", 0), 0u) << "the probe, then its erasing";
  Send(caller, "x2");
  EXPECT_EQ(ReadUntil(caller, "ANSI graphics (Y/N)? "), "2\r\nANSI graphics (Y/N)? ");
  Send(caller, std::string("n\r\0", 3));
  EXPECT_EQ(ReadUntil(caller, "RIPscrip graphics (Y/N)? "), "n\r\nRIPscrip graphics (Y/N)? ");
  Send(caller, "Y\n");
  const std::string chose = LogUpTo("chose utf8");
  EXPECT_NE(chose.find("no terminal type, no answer to the probe; the caller chose utf8"), std::string::npos) << chose;

  const std::string after = ConfigChangedFrom(1, before);
  ASSERT_EQ(after.size(), before.size());
  const sample::Bytes bytes = BytesOf(after);
  const uint8_t* a = bytes.data();
  EXPECT_EQ(common::GetLong(a, bbs::cfg::UserNumber), 2u);
  EXPECT_EQ(common::GetInt16(a, bbs::cfg::CallTime), 60) << "the levels file's 60 a call of Bob's 90 a day";
  EXPECT_EQ(a[bbs::cfg::AnsiFlag], 0);
  EXPECT_EQ(a[bbs::cfg::RipFlag], 1);
  for (size_t i = 0; i < before.size(); ++i) {
    const bool callField = (i >= bbs::cfg::UserNumber && i < bbs::cfg::UserNumber + 4) ||
                           (i >= bbs::cfg::CallTime && i < bbs::cfg::CallTime + 2) || i == bbs::cfg::AnsiFlag ||
                           i == bbs::cfg::RipFlag;
    if (!callField) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(BytesOf(Config(2)), sample::ConfigBytes(sample::SampleConfig(2, kSampleNodes))) << "node 2 untouched";

  // The caller leaves while the door has the line: the door ends, the host says goodbye.
  shutdown(caller, SHUT_WR);
  const std::optional<std::string> rest = ReadToHangUp(caller);
  ASSERT_TRUE(rest) << "the connection closes";
  EXPECT_TRUE(std::regex_search(*rest, std::regex("You have [0-9]+ minutes left\\. Goodbye\\.\r\n$"))) << *rest;
}

struct CharsetCase {
  const char* terminalType;  // told by TERMINAL-TYPE; empty: none
  const char* report;        // the probe's answer; empty: none
  const char* logged;
};

// The terminal type and the probe decide the caller's character set (the probe
// where it answers); a caller with neither ANSI nor RIPscrip is told in one line.
TEST_F(ServeTest, TheTerminalTypeAndTheProbeTellTheCallersCharacterSet) {
  StartServer(2);
  const CharsetCase cases[] = {
      {"ANSI-BBS", "\x1B[7;3R", "terminal type ANSI-BBS, the probe says cp437"},
      {"XTERM-256COLOR", "", "terminal type XTERM-256COLOR says utf8, no answer to the probe"},
      {"", "\x1B[7;2R", "no terminal type, the probe says utf8"},
      {"xterm", "\x1B[7;3R", "terminal type xterm, the probe says cp437"},
  };
  int from = 1;
  for (const CharsetCase& c : cases) {
    const int caller = Connect(("127.0.0." + std::to_string(++from)).c_str());
    ReadUntil(caller, "Name: ");
    std::string type;
    if (*c.terminalType != '\0')
      type = std::string("\xff\xfb\x18\xff\xfa\x18\x00", 7) + c.terminalType + "\xff\xf0";  // WILL, IS
    Send(caller, type + "Alice Smith\r\n");
    ReadUntil(caller, "Password: ");
    Send(caller, std::string(kAlicePassword) + "\r\n");
    if (*c.report != '\0') AnswerProbe(caller, c.report);
    ReadUntil(caller, "ANSI graphics (Y/N)? ");
    Send(caller, "N");
    ReadUntil(caller, "RIPscrip graphics (Y/N)? ");
    Send(caller, "n");
    const std::optional<std::string> rest = ReadToHangUp(caller);
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, "n\r\nSorry, this door needs an ANSI (or RIPscrip) terminal. Goodbye.\r\n") << c.logged;
    Hang(caller);
    const std::string logged = LogUpTo("neither ANSI nor RIPscrip; hung up");
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    EXPECT_NE(logged.find("neither ANSI nor RIPscrip; hung up"), std::string::npos) << logged;
  }
}

// Nodes are taken only by calls in the door; a connection that finds every node
// busy is answered by the listening process itself, without a process of its own.
TEST_F(ServeTest, ACallerFindsNodesBusyUntilOneIsFree) {
  StartServer(1);
  const int first = Connect();
  const int waiting = Connect();
  ReadUntil(waiting, "Name: ");  // in log-on, holding no node
  LogOnToMenu(first, "Alice Smith", kAlicePassword);
  const size_t processes = vorli_test::process::ChildrenOf(server_).size();
  const int second = Connect();
  const std::optional<std::string> refused = ReadToHangUp(second);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "\r\nAll nodes are busy. Please call again later.\r\n");
  EXPECT_EQ(vorli_test::process::ChildrenOf(server_).size(), processes) << "no process for the refused one";
  EXPECT_EQ(processes, 2u) << "the call and the log-on";

  Hang(first);
  // The node is freed once its call has ended: a caller finds it soon after.
  bool answered = false;
  for (const auto deadline = Clock::now() + kPatience; !answered && Clock::now() < deadline;) {
    const int next = Connect();
    answered = ReadUpTo(next, "Name: ").find("Name: ") != std::string::npos;
    if (!answered) usleep(50000);
  }
  EXPECT_TRUE(answered);
}

}  // namespace
