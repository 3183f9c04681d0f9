// The door and the node host as real processes: a telnet caller through `vorli-node
// serve`, the RIPscrip teller over raw:FD, hang-ups and signals, VORLI_REMOTE errors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../door/door_fixture.h"
#include "bbs/config.h"
#include "bbs/user_file.h"
#include "common/record_fields.h"
#include "node/idle_setting.h"
#include "node/sample_bbs.h"
#include "node/terminal.h"
#include "process_helpers.h"
#include "serve_fixture.h"
#include "support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using vorli_test::AccountBytes;
using vorli_test::process::Clock;
using vorli_test::process::MillisecondsLeft;
using vorli_test::process::Slurp;

constexpr auto kPatience = std::chrono::seconds(10);     // every wait is capped here
constexpr auto kQuiet = std::chrono::milliseconds(200);  // a screen's last bytes have come
constexpr useconds_t kPollMicroseconds = 200;
constexpr int kSampleNodes = 4;
constexpr int kDoorFd = 3;
constexpr uint32_t kAlice = 1, kSysop = 4;
constexpr int16_t kAliceTime = 60, kSysopTime = 120;
constexpr int kListedAccounts = 25;  // more than the 20 of a list page

// The text teller's console window: columns 18-51, rows 7-15 (0-based below), and its
// colour, as the caller sees them; written down here, not taken from the door.
constexpr int kWindowLeft = 17, kWindowTop = 6, kWindowWidth = 34, kWindowRows = 9;
constexpr uint8_t kTellerColor = 10;

std::string Str(const sample::Bytes& b) { return std::string(b.begin(), b.end()); }

std::string ItemLine(const std::string& name) {
  std::string line = " " + name;
  line.resize(18, ' ');
  return line + std::string(13, '\xC4') + ">";
}

std::array<uint8_t, 3> Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {static_cast<uint8_t>(local.tm_year % 100), static_cast<uint8_t>(local.tm_mon + 1),
          static_cast<uint8_t>(local.tm_mday)};
}

// The caller's screen outside the teller's window, cell by cell, as the sample
// picture alone draws it.
void ExpectSamplePictureAroundTheWindow(const node::Terminal& shown) {
  node::Terminal picture;
  picture.Feed(sample::SampleAnsiScreen());
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col) {
      const bool inWindow =
          row >= kWindowTop && row < kWindowTop + kWindowRows && col >= kWindowLeft && col < kWindowLeft + kWindowWidth;
      if (!inWindow) {
        ASSERT_EQ(shown.At({row, col}), picture.At({row, col})) << row << "," << col;
      }
    }
}

// ---------------------------------------------------------------------------
// The caller's end of the line: what arrives, telnet commands taken out (and the
// server's offers answered once), as a terminal would get it.

class TelnetCaller {
 public:
  // A terminal showing `charset`, telling `terminalType` when asked (empty: it
  // refuses to), and answering a cursor position request as a terminal does.
  TelnetCaller(int fd, bool telnet, node::Charset charset = node::Charset::kCp437, std::string terminalType = "")
      : fd_(fd), telnet_(telnet), charset_(charset), terminalType_(std::move(terminalType)), screen_(charset) {}
  ~TelnetCaller() { Close(); }
  TelnetCaller(const TelnetCaller&) = delete;
  TelnetCaller& operator=(const TelnetCaller&) = delete;

  void Send(const std::string& bytes) {
    EXPECT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Sends what the line takes now, never waiting (a caller who reads nothing soon
  // finds the door's window full); false when it took not all of it.
  bool SendIfRoom(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size());
  }

  // One read of at most `most` bytes, waiting at most `timeoutMs` for them; false
  // when none came.
  bool ReadSome(size_t most, int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, std::min(most, sizeof buffer));
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) Take(static_cast<uint8_t>(buffer[i]));
    return true;
  }

  // Reads until `wanted` has come after the mark, then moves the mark past it.
  bool Expect(const std::string& wanted) {
    const auto deadline = Clock::now() + kPatience;
    size_t at;
    while ((at = data_.find(wanted, mark_)) == std::string::npos) {
      if (Read(MillisecondsLeft(deadline)) != kGot) {
        ADD_FAILURE() << "waited for \"" << wanted << "\"; since the mark: " << data_.substr(mark_);
        return false;
      }
    }
    mark_ = at + wanted.size();
    return true;
  }

  // Reads until the caller's terminal shows `wanted` on one of its rows.
  bool ExpectOnScreen(const std::string& wanted) {
    const auto deadline = Clock::now() + kPatience;
    while (!Shows(wanted)) {
      if (Read(MillisecondsLeft(deadline)) != kGot) {
        ADD_FAILURE() << "waited for \"" << wanted << "\" on the screen";
        return false;
      }
    }
    return true;
  }

  // Takes what follows until the line has been quiet for a moment.
  void Settle() {
    const auto deadline = Clock::now() + kPatience;
    while (Read(std::min(MillisecondsLeft(deadline), static_cast<int>(kQuiet.count()))) == kGot) {}
  }

  // Everything until the far end closes; false when it does not in time.
  bool ReadToEnd() {
    const auto deadline = Clock::now() + kPatience;
    Outcome got;
    while ((got = Read(MillisecondsLeft(deadline))) == kGot) {}
    return got == kEnded;
  }

  // The caller's terminal after everything received so far.
  std::unique_ptr<node::Terminal> Render() const {
    auto terminal = std::make_unique<node::Terminal>(charset_);
    terminal->Feed(data_);
    return terminal;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  const std::string& Data() const { return data_; }
  size_t Mark() const { return mark_; }

 private:
  enum Outcome { kGot, kQuietLine, kEnded };

  void CatchUp() {
    screen_.Feed(std::string_view(data_).substr(fed_));
    fed_ = data_.size();
  }
  bool Shows(const std::string& text) {
    CatchUp();
    for (int row = 0; row < 25; ++row)
      if (screen_.RowText(row).find(text) != std::string::npos) return true;
    return false;
  }
  enum class State { kData, kCommand, kOption, kSubnegotiation, kSubnegotiationCommand };
  static constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
  static constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kTerminalType = 24, kIs = 0, kSend = 1;
  static constexpr std::string_view kCursorRequest = "\x1B[6n";

  // Data as the terminal takes it: a cursor position request is answered.
  void TakeData(uint8_t byte) {
    data_ += static_cast<char>(byte);
    if (!std::string_view(data_).ends_with(kCursorRequest)) return;
    CatchUp();
    const pc::Position at = screen_.Cursor();
    Send("\x1B[" + std::to_string(at.row + 1) + ";" + std::to_string(at.col + 1) + "R");
  }

  Outcome Read(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (timeoutMs <= 0 || poll(&p, 1, timeoutMs) <= 0) return kQuietLine;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) return kEnded;
    for (ssize_t i = 0; i < n; ++i) Take(static_cast<uint8_t>(buffer[i]));
    return kGot;
  }

  void Take(uint8_t byte) {
    if (!telnet_) return TakeData(byte);
    switch (state_) {
      case State::kData:
        if (byte == kIac)
          state_ = State::kCommand;
        else
          TakeData(byte);
        break;
      case State::kCommand:
        state_ = State::kData;
        if (byte == kIac) TakeData(byte);
        if (byte >= kWill && byte <= kDont) {
          verb_ = byte;
          state_ = State::kOption;
        }
        if (byte == kSb) {
          state_ = State::kSubnegotiation;
          sub_.clear();
        }
        break;
      case State::kOption:
        Answer(verb_, byte);
        state_ = State::kData;
        break;
      case State::kSubnegotiation:
        if (byte == kIac)
          state_ = State::kSubnegotiationCommand;
        else
          sub_ += static_cast<char>(byte);
        break;
      case State::kSubnegotiationCommand:
        state_ = byte == kSe ? State::kData : State::kSubnegotiation;
        if (byte == kSe && sub_ == std::string{static_cast<char>(kTerminalType), static_cast<char>(kSend)})
          Send(std::string{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kTerminalType),
                           static_cast<char>(kIs)} +
               terminalType_ + std::string{static_cast<char>(kIac), static_cast<char>(kSe)});
        break;
    }
  }

  // A terminal in character mode: it lets the server echo and agrees to binary data
  // and no go-ahead; everything else it refuses. Each request is answered once.
  void Answer(uint8_t verb, uint8_t option) {
    if ((verb != kWill && verb != kDo) || !answered_.insert(verb << 8 | option).second) return;
    const bool agree = option == kBinary || option == kSuppressGoAhead || (verb == kWill && option == kEcho) ||
                       (verb == kDo && option == kTerminalType && !terminalType_.empty());
    const uint8_t reply = verb == kWill ? (agree ? kDo : kDont) : (agree ? kWill : kWont);
    Send(std::string{static_cast<char>(kIac), static_cast<char>(reply), static_cast<char>(option)});
  }

  int fd_;
  bool telnet_;
  node::Charset charset_;
  std::string terminalType_;
  std::string sub_;  // the subnegotiation being read
  std::string data_;
  size_t mark_ = 0;
  node::Terminal screen_;  // what the caller's terminal shows of data_ up to fed_
  size_t fed_ = 0;
  State state_ = State::kData;
  uint8_t verb_ = 0;
  std::set<int> answered_;
};

// ---------------------------------------------------------------------------

class EndToEndTest : public vorli_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    prctl(PR_SET_CHILD_SUBREAPER, 1);  // what outlives its parent comes back here
    bbs_ = fs::absolute(dir_ / "bbs");
    ASSERT_TRUE(sample::WriteSampleBbs(bbs_.string(), kSampleNodes));
  }

  void TearDown() override {
    if (log_ >= 0) close(log_);
    for (pid_t group : groups_) kill(-group, SIGKILL);
    int status;
    for (pid_t group : groups_)
      while (waitpid(-group, &status, 0) > 0) {}
    vorli_test::process::KillDescendants(getpid());  // calls in sessions of their own
    MachineTest::TearDown();
  }

  fs::path Node1Config() const { return bbs_ / "NODE1/CONFIG.SL2"; }
  fs::path UserFilePath() const { return bbs_ / "DATA/USER.SL2"; }
  fs::path AccountFile() const { return bbs_ / "DOOR/VORLI.DAT"; }

  // Writes the call into node 1's configuration, as the BBS does before a door.
  void WriteCall(uint32_t user, int16_t callTime, uint8_t ripFlag) {
    sample::Config config = sample::SampleConfig(1, kSampleNodes);
    config.userNumber = user;
    config.callTime = callTime;
    config.ripFlag = ripFlag;
    sample::WriteBytes(Node1Config().string(), sample::ConfigBytes(config));
  }

  static std::string ListedAccounts() {
    std::string accounts;
    for (int i = 1; i <= kListedAccounts; ++i)
      accounts += Str(AccountBytes("CALLER " + std::to_string(i), static_cast<int16_t>(i)));
    return accounts;
  }

  // Starts build/vorli as the BBS starts it for node 1; with `caller`, the far end
  // of a socket pair is the door's descriptor 3 and the near end is the caller's.
  pid_t StartDoor(const char* remote, std::unique_ptr<TelnetCaller>* caller = nullptr) {
    int pair[2] = {-1, -1};
    if (caller) {
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      if (doorSendBuffer_ > 0) {
        EXPECT_EQ(setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &doorSendBuffer_, sizeof doorSendBuffer_), 0);
      }
    }
    const fs::path out = dir_ / "door.out", err = dir_ / "door.err";
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      if (caller) dup2(pair[1], kDoorFd);  // dup2 leaves the copy open across exec
      dup2(open("/dev/null", O_RDONLY), 0);
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      if (chdir((bbs_ / "DOOR").c_str()) != 0) _exit(126);
      unsetenv("VORLI_REMOTE");
      if (remote) setenv("VORLI_REMOTE", remote, 1);
      setenv("SLBBS", "C:\\NODE1", 1);
      setenv("VORLI_DRIVE_C", bbs_.c_str(), 1);
      execl(vorli_test::process::DoorProgram().c_str(), "vorli", static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid, pid);
    groups_.push_back(pid);
    if (caller) {
      close(pair[1]);
      *caller = std::make_unique<TelnetCaller>(pair[0], false);
    }
    return pid;
  }

  // The exit code of `pid` (128 + N for signal N), waited for in short polls; nothing
  // when it has not ended in time. `took` gets the time waited.
  std::optional<int> WaitForExit(pid_t pid, Clock::duration* took = nullptr) {
    const auto start = Clock::now();
    for (;;) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        if (took) *took = Clock::now() - start;
        std::erase(groups_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() - start > kPatience) return std::nullopt;
      usleep(kPollMicroseconds);
    }
  }

  fs::path bbs_;
  int doorSendBuffer_ = 0;     // the door's end of the line: its send buffer, when set
  std::vector<pid_t> groups_;  // process groups to kill at the end
  int log_ = -1;
};

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---------------------------------------------------------------------------
// A telnet caller through the node host, in the text teller.

class TelnetCallTest : public EndToEndTest {
 protected:
  std::unique_ptr<TelnetCaller> Call(node::Charset charset = node::Charset::kCp437, std::string terminalType = "") {
    vorli_test::GivePassword(bbs_, "Alice Smith", vorli_test::kAlicePassword);
    // The door keeps the test's clock, as these calls compare the account's date with it.
    const pid_t server =
        vorli_test::process::StartServe(bbs_, std::nullopt, log_, {}, vorli_test::process::DatedHostProgram());
    EXPECT_GT(server, 0);
    groups_.push_back(server);
    std::string opening;
    const std::optional<uint16_t> port = vorli_test::process::ListeningPort(log_, kPatience, opening);
    EXPECT_TRUE(port) << opening;
    if (!port) return nullptr;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(*port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return std::make_unique<TelnetCaller>(fd, true, charset, std::move(terminalType));
  }

  // The window's rows as the caller's terminal shows them, each 34 columns.
  static void ExpectWindow(const TelnetCaller& caller, const std::vector<std::string>& rows, const char* screen) {
    SCOPED_TRACE(screen);
    const auto terminal = caller.Render();
    for (int row = 0; row < kWindowRows; ++row) {
      std::string text = terminal->RowText(kWindowTop + row);
      text.resize(80, ' ');
      const auto at = static_cast<size_t>(row);
      std::string wanted = at < rows.size() ? rows[at] : "";
      wanted.resize(kWindowWidth, ' ');
      EXPECT_EQ(text.substr(kWindowLeft, kWindowWidth), wanted) << "screen row " << kWindowTop + row + 1;
    }
    EXPECT_EQ(terminal->At({kWindowTop, kWindowLeft}).attr & 0x0F, kTellerColor);
  }

  // The menu, and the picture around the window as KIV.ANS draws it.
  void ExpectMenu(const TelnetCaller& caller) {
    ExpectWindow(caller,
                 {"Please choose a function:", "", ItemLine("Deposit Time"), "", ItemLine("Withdraw Time"), "",
                  ItemLine("Transfer Time")},
                 "menu");
    ExpectSamplePictureAroundTheWindow(*caller.Render());
  }

  static bool AwaitMenu(TelnetCaller& caller) {
    return caller.ExpectOnScreen("Please choose a function:") && caller.ExpectOnScreen(ItemLine("Transfer Time"));
  }
};

struct TerminalCase {
  node::Charset charset;
  const char* terminalType;
};

class TerminalCallTest : public TelnetCallTest, public ::testing::WithParamInterface<TerminalCase> {};

// A BBS terminal and a UTF-8 terminal of today see the same screens.
TEST_P(TerminalCallTest, AliceDepositsAndWithdrawsAndTheBbsFilesHoldTheNewTime) {
  const std::unique_ptr<TelnetCaller> caller = Call(GetParam().charset, GetParam().terminalType);
  ASSERT_TRUE(caller);
  ASSERT_TRUE(caller->Expect("Name: "));
  caller->Send("Alice Smith\r\n");
  ASSERT_TRUE(caller->Expect("Password: "));
  caller->Send(std::string(vorli_test::kAlicePassword) + "\r\n");
  ASSERT_TRUE(caller->Expect("ANSI graphics (Y/N)? "));
  caller->Send("Y");
  ASSERT_TRUE(caller->Expect("RIPscrip graphics (Y/N)? "));
  caller->Send("N");

  ASSERT_TRUE(AwaitMenu(*caller));
  caller->Settle();
  ExpectMenu(*caller);

  caller->Send("d");
  ASSERT_TRUE(caller->ExpectOnScreen("Amount (0 to Quit):"));
  caller->Settle();
  ExpectWindow(*caller,
               {"--DEPOSIT--", "", "  Current Balance: 0", "  Maximum Balance: 60", "  Time Left: 60", "", "",
                "Amount (0 to Quit): "},
               "deposit");
  caller->Send("10\r");
  ASSERT_TRUE(AwaitMenu(*caller));
  caller->Settle();
  ExpectMenu(*caller);

  caller->Send("w");
  ASSERT_TRUE(caller->ExpectOnScreen("Amount (0 to Quit):"));
  caller->Settle();
  ExpectWindow(*caller,
               {"--WITHDRAWAL--", "", "  Current Balance: 10", "  WD Today/Max: 0 / 30", "  Time Left: 50", "", "",
                "Amount (0 to Quit): "},
               "withdrawal");
  caller->Send("5\r");
  ASSERT_TRUE(AwaitMenu(*caller));
  const std::array<uint8_t, 3> dayBefore = Today();
  caller->Send("q");
  ASSERT_TRUE(caller->ReadToEnd()) << "the server hangs up";
  EXPECT_TRUE(std::regex_search(caller->Data().substr(caller->Mark()),
                                std::regex("\r\nYou have 55 minutes left\\. Goodbye\\.\r\n$")))
      << caller->Data().substr(caller->Mark());
  const std::string logLine = vorli_test::process::ReadUpTo(log_, "door exit code", kPatience);
  EXPECT_NE(vorli_test::process::ReadUpTo(log_, "\n", kPatience).find(" 0"), std::string::npos) << logLine;

  // The user file: the record found through the header, and every other byte kept.
  const std::string userText = Slurp(UserFilePath());
  const sample::Bytes users(userText.begin(), userText.end());
  ASSERT_GE(users.size(), 12u);
  const uint16_t recordSize = common::GetWord(users.data(), 2);
  const uint32_t dataOffset = common::GetLong(users.data(), 4);
  ASSERT_GE(users.size(), dataOffset + recordSize);
  EXPECT_EQ(common::GetInt16(users.data(), dataOffset + bbs::user::TimeLeft), 55);
  std::vector<sample::User> expectedUsers = sample::SampleUsers();
  expectedUsers[0].timeLeft = 55;
  EXPECT_EQ(users, sample::UserFileBytes(expectedUsers));

  sample::Config call = sample::SampleConfig(1, kSampleNodes);
  call.callTime = 55;
  EXPECT_EQ(Str(sample::ConfigBytes(call)), Slurp(Node1Config())) << "the call time, every other byte kept";

  const std::string accounts = Slurp(AccountFile());
  EXPECT_TRUE(accounts == Str(AccountBytes("ALICE SMITH", 5, dayBefore, 5)) ||
              accounts == Str(AccountBytes("ALICE SMITH", 5, Today(), 5)))
      << "one account, balance 5, 5 withdrawn today";
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalCallTest,
                         ::testing::Values(TerminalCase{node::Charset::kCp437, "ANSI-BBS"},
                                           TerminalCase{node::Charset::kUtf8, "xterm-256color"}),
                         [](const auto& testInfo) { return std::string(node::CharsetName(testInfo.param.charset)); });

// ---------------------------------------------------------------------------
// The RIPscrip teller, the door started directly on raw:FD.

// After a text-window command, the door's text follows: colours may come first, a
// cursor position never.
void ExpectNoCursorMoveAfterTextCommands(const std::string& received) {
  const std::regex colours("^(\x1B\\[[0-9;]*m)*"), position("^\x1B\\[[0-9;]*[Hf]");
  for (size_t at = received.find("!|g"); at != std::string::npos; at = received.find("!|g", at + 1)) {
    const size_t lineEnd = received.find("\r\n", at);
    ASSERT_NE(lineEnd, std::string::npos);
    std::string after = received.substr(lineEnd + 2);
    after = std::regex_replace(after, colours, "", std::regex_constants::format_first_only);
    EXPECT_FALSE(std::regex_search(after, position, std::regex_constants::match_continuous))
        << received.substr(at, lineEnd - at);
  }
}

TEST_F(EndToEndTest, RipscripCallerGetsTheFileAndTheDepositCommandsInOrder) {
  WriteCall(kAlice, kAliceTime, 1);
  std::unique_ptr<TelnetCaller> caller;
  const pid_t door = StartDoor("raw:3", &caller);
  ASSERT_TRUE(caller->Expect("Please choose a function:"));
  caller->Send("d");
  ASSERT_TRUE(caller->Expect("!|g000A\r\n!|>\r\n"));
  caller->Send("5\r");
  ASSERT_TRUE(caller->Expect("Please choose a function:"));
  caller->Send("q");
  ASSERT_TRUE(caller->ReadToEnd());
  EXPECT_EQ(WaitForExit(door), 0);

  const std::string& got = caller->Data();
  // Before the file, only the console's own clears and colours (the local note never).
  const std::string opening = "!|*\r\n" + Slurp(bbs_ / "DOOR/KIV.RIP") + "\x1B[2J\r\n!|g0306\r\n";
  const size_t start = got.find(opening);
  ASSERT_NE(start, std::string::npos) << got.substr(0, 200);
  EXPECT_TRUE(std::regex_match(got.substr(0, start), std::regex("(\x1B\\[[0-9;]*[mJH])*"))) << got.substr(0, start);
  const std::vector<std::string> deposit = {"\x1B[2J\r\n",
                                            "--DEPOSIT--",
                                            "!|g0003\r\n",
                                            "Current Balance: ",
                                            "0",
                                            "!|g0004\r\n",
                                            "Maximum Balance: ",
                                            "60",
                                            "!|g0005\r\n",
                                            "Time Left: ",
                                            "60",
                                            "!|g0008\r\n",
                                            "Amount (0 to Quit): ",
                                            "Use the # or * key for Enter ",
                                            "!|g000A\r\n",
                                            "!|>\r\n",
                                            "5"};
  size_t at = got.find("Please choose a function:");
  for (const std::string& piece : deposit) {
    const size_t found = got.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order: " << piece;
    at = found + piece.size();
  }
  ExpectNoCursorMoveAfterTextCommands(got);
  EXPECT_EQ(Slurp(AccountFile()), Str(AccountBytes("ALICE SMITH", 5)));
}

// ---------------------------------------------------------------------------
// A picture file with sequences that hang or overrun libvterm, or that a terminal
// answers: the door shows the picture without them and the call goes on.

struct HostilePictureCase {
  const char* name;
  std::string before;  // put in front of the sample picture
};

std::string FortyParameters() {
  std::string sgr = "\x1B[0";
  for (int i = 1; i < 40; ++i) sgr += ";" + std::to_string(30 + i % 8);
  return sgr + "m";
}

class HostilePictureTest : public EndToEndTest, public ::testing::WithParamInterface<HostilePictureCase> {};

TEST_P(HostilePictureTest, TheDoorShowsThePictureWithoutThemAndTheCallGoesOn) {
  const std::string& hostile = GetParam().before;
  WriteFile("bbs/DOOR/KIV.ANS", hostile + sample::SampleAnsiScreen());
  WriteCall(kAlice, kAliceTime, 0);
  std::unique_ptr<TelnetCaller> caller;
  const pid_t door = StartDoor("raw:3", &caller);
  // Bytes are looked for as they are, so that nothing here feeds libvterm before
  // the door has shown it sends none of them.
  ASSERT_TRUE(caller->Expect("Please choose a function:"));
  const size_t menu = caller->Mark();
  caller->Send("d");
  ASSERT_TRUE(caller->Expect("Amount (0 to Quit): "));
  caller->Send("10\r");
  ASSERT_TRUE(caller->Expect("Please choose a function:"));
  caller->Send("q");
  ASSERT_TRUE(caller->ReadToEnd());
  EXPECT_EQ(WaitForExit(door), 0);
  EXPECT_EQ(Slurp(AccountFile()), Str(AccountBytes("ALICE SMITH", 10)));
  ASSERT_EQ(caller->Data().find(hostile), std::string::npos);

  node::Terminal shown;
  shown.Feed(caller->Data().substr(0, menu));
  ExpectSamplePictureAroundTheWindow(shown);
}

INSTANTIATE_TEST_SUITE_P(Pictures, HostilePictureTest,
                         ::testing::Values(HostilePictureCase{"RepeatFirst", "\x1B[b"},
                                           HostilePictureCase{"FortyParameters", FortyParameters()},
                                           HostilePictureCase{"CursorPositionRequest", "\x1B[6n"},
                                           HostilePictureCase{"StatusStringRequest", "\x1BP$qm\x1B\\"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---------------------------------------------------------------------------
// Ends that do not come from the door's Quit: each a door process of its own.

enum class Ending { kHangUp, kHangUpSignal, kTerminateSignal };

struct EndCase {
  const char* name;
  uint32_t user;
  std::vector<std::pair<std::string, std::string>> steps;  // keys typed, then what to wait for
  Ending ending;
};

class DoorEndTest : public EndToEndTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DoorEndTest, DoorEndsAtOnceWithExitCodeZeroAndEveryFileIntact) {
  const EndCase& c = GetParam();
  WriteCall(c.user, c.user == kSysop ? kSysopTime : kAliceTime, 0);
  const std::string accounts = ListedAccounts();
  WriteFile("bbs/DOOR/VORLI.DAT", accounts);
  const std::string users = Slurp(UserFilePath()), config = Slurp(Node1Config());

  std::unique_ptr<TelnetCaller> caller;
  const pid_t door = StartDoor("raw:3", &caller);
  for (const auto& [keys, wanted] : c.steps) {
    caller->Send(keys);
    ASSERT_TRUE(caller->ExpectOnScreen(wanted));
  }
  caller->Settle();
  int status = 0;
  ASSERT_EQ(waitpid(door, &status, WNOHANG), 0) << "the door waits for the caller";
  if (c.ending == Ending::kHangUp) caller->Close();
  if (c.ending == Ending::kHangUpSignal) kill(door, SIGHUP);
  if (c.ending == Ending::kTerminateSignal) kill(door, SIGTERM);
  Clock::duration took{};
  EXPECT_EQ(WaitForExit(door, &took), 0);
  std::cout << "[ figures  ] " << c.name << ": the door ended " << Milliseconds(took) << " ms after the "
            << (c.ending == Ending::kHangUp ? "hang-up" : "signal") << "\n";

  const std::string created = c.user == kSysop ? "" : Str(AccountBytes("ALICE SMITH", 0));
  EXPECT_EQ(Slurp(AccountFile()), accounts + created);
  EXPECT_EQ(Slurp(UserFilePath()), users);
  EXPECT_EQ(Slurp(Node1Config()), config);
}

const std::pair<std::string, std::string> kTellerMenu{"", ItemLine("Transfer Time")};
const std::pair<std::string, std::string> kSysopMenu{"", "uit"};

INSTANTIATE_TEST_SUITE_P(
    Ends, DoorEndTest,
    ::testing::Values(
        EndCase{"HangUpAtTheTellerMenu", kAlice, {kTellerMenu}, Ending::kHangUp},
        EndCase{"HangUpInTheFieldEditor", kSysop, {kSysopMenu, {"e", "Edit User:"}, {"CA", "CA"}}, Ending::kHangUp},
        EndCase{"HangUpInTheListPause", kSysop, {kSysopMenu, {"l", "--Pausing--"}}, Ending::kHangUp},
        EndCase{"SighupAtTheTellerMenu", kAlice, {kTellerMenu}, Ending::kHangUpSignal},
        EndCase{"SigtermAtTheTellerMenu", kAlice, {kTellerMenu}, Ending::kTerminateSignal}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---------------------------------------------------------------------------
// A caller who stops reading: the door's window to the caller is small here, and
// the write timeout short, so that the line fills within a few screens.

constexpr const char* kTestWriteSeconds = "1";
constexpr int kSmallWindow = 4096;
// Keys that make the door draw, each typed once the last has been drawn: the
// deposit screen, then 0 back to the menu.
const std::vector<std::string> kRedraws = {"d", "0\r"};
constexpr const char* kMenuText = "Please choose a function:";

// A RIPscrip caller: the door sends each screen whole, however many keys it
// takes at once, so that the line fills at the same pace on a busy machine.
class StalledCallerTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    WriteCall(kAlice, kAliceTime, 1);
    accounts_ = ListedAccounts();
    WriteFile("bbs/DOOR/VORLI.DAT", accounts_);
    users_ = Slurp(UserFilePath());
    config_ = Slurp(Node1Config());
    doorSendBuffer_ = kSmallWindow;
    setenv(node::kWriteVariable, kTestWriteSeconds, 1);
  }
  void TearDown() override {
    unsetenv(node::kWriteVariable);
    unsetenv(node::kIdleVariable);
    EndToEndTest::TearDown();
  }

  // The door at its menu, with the caller who reads everything so far.
  pid_t DoorAtTheMenu(std::unique_ptr<TelnetCaller>& caller) {
    const pid_t door = StartDoor("raw:3", &caller);
    EXPECT_TRUE(caller->Expect(kMenuText));
    caller->Settle();
    return door;
  }

  // What a dropped carrier leaves: the caller's new account, the BBS's files as they were.
  void ExpectFilesWhole() {
    EXPECT_EQ(Slurp(AccountFile()), accounts_ + Str(AccountBytes("ALICE SMITH", 0)));
    EXPECT_EQ(Slurp(UserFilePath()), users_);
    EXPECT_EQ(Slurp(Node1Config()), config_);
  }

  std::string accounts_, users_, config_;
};

// The caller goes on typing keys that redraw and reads nothing: the door is not
// held in a write; it ends as at a dropped carrier once the caller has taken
// nothing for the write timeout, exit code 0, every file whole.
TEST_F(StalledCallerTest, ACallerWhoTypesAndNeverReadsIsHungUp) {
  std::unique_ptr<TelnetCaller> caller;
  const pid_t door = DoorAtTheMenu(caller);
  const auto stopped = Clock::now();
  std::optional<int> code;
  int keysTaken = 0;
  while (!code && Clock::now() - stopped < kPatience) {
    if (caller->SendIfRoom(kRedraws[static_cast<size_t>(keysTaken) % kRedraws.size()])) ++keysTaken;
    int status = 0;
    if (waitpid(door, &status, WNOHANG) == door) {
      std::erase(groups_, door);
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(2000);
  }
  ASSERT_TRUE(code) << "the door still runs " << std::chrono::duration_cast<std::chrono::seconds>(kPatience).count()
                    << " s after its caller stopped reading";
  EXPECT_EQ(*code, 0);
  EXPECT_GT(keysTaken, 10) << "the caller's keys went in while the door drew";
  std::cout << "[ figures  ] a caller who reads nothing (write timeout " << kTestWriteSeconds << " s, " << keysTaken
            << " redraws typed): the door ended " << Milliseconds(Clock::now() - stopped)
            << " ms after the caller stopped reading\n";
  ExpectFilesWhole();
}

// A caller who reads slowly but steadily, for longer than the write timeout in all,
// takes every screen and is not hung up; its Quit then ends the door as ever.
TEST_F(StalledCallerTest, ACallerWhoReadsSlowlyIsNotHungUp) {
  std::unique_ptr<TelnetCaller> caller;
  const pid_t door = DoorAtTheMenu(caller);
  // A key every 10 ms, and at most 256 bytes read every 10 ms: 25.6 KB/s, less
  // than the door draws, so that its output waits for the caller all along.
  constexpr size_t kKeys = 16;
  constexpr size_t kPiece = 256;
  constexpr useconds_t kPace = 10'000;
  const size_t before = caller->Data().size();
  const auto start = Clock::now();
  size_t typed = 0;
  int reads = 0;
  while (Clock::now() - start < kPatience) {
    if (typed < kKeys && caller->SendIfRoom(kRedraws[typed % kRedraws.size()])) ++typed;
    if (caller->ReadSome(kPiece, typed < kKeys ? 0 : 500))
      ++reads;
    else if (typed == kKeys)
      break;
    usleep(kPace);
  }
  const auto took = Clock::now() - start;
  std::cout << "[ figures  ] a slow reader took " << caller->Data().size() - before << " bytes in " << reads
            << " reads of at most " << kPiece << " over " << Milliseconds(took) << " ms (write timeout "
            << kTestWriteSeconds << " s)\n";
  // The reading lasted more than twice the write timeout, by its count of paced reads alone.
  EXPECT_GT(reads * static_cast<int>(kPace / 1000), 2 * 1000 * std::atoi(kTestWriteSeconds));
  int status = 0;
  ASSERT_EQ(waitpid(door, &status, WNOHANG), 0) << "the slow reader was hung up";
  EXPECT_TRUE(caller->Expect(kMenuText));
  caller->Send("q");
  EXPECT_EQ(WaitForExit(door), 0);
  ExpectFilesWhole();
}

// A caller who stopped reading, then hangs up, or the BBS hangs up or stops the
// door: the door, its output waiting for room (past the bound, in a flush),
// ends at once, long before its write timeout, every file whole.
TEST_F(StalledCallerTest, AGoneConnectionOrASignalEndsTheDoorAtOnceThoughOutputWaits) {
  setenv(node::kWriteVariable, "600", 1);
  const std::pair<Ending, const char*> endings[] = {{Ending::kHangUp, "the caller's hang-up"},
                                                    {Ending::kHangUpSignal, "SIGHUP"},
                                                    {Ending::kTerminateSignal, "SIGTERM"}};
  for (const auto& [ending, name] : endings) {
    std::unique_ptr<TelnetCaller> caller;
    const pid_t door = DoorAtTheMenu(caller);
    size_t typed = 0;
    for (int i = 0; i < 300; ++i) {
      if (caller->SendIfRoom(kRedraws[typed % kRedraws.size()])) ++typed;
      usleep(2000);
    }
    int status = 0;
    ASSERT_EQ(waitpid(door, &status, WNOHANG), 0) << "the door waits on its caller";
    if (ending == Ending::kHangUp) caller->Close();
    if (ending == Ending::kHangUpSignal) kill(door, SIGHUP);
    if (ending == Ending::kTerminateSignal) kill(door, SIGTERM);
    Clock::duration took{};
    EXPECT_EQ(WaitForExit(door, &took), 0) << name;
    std::cout << "[ figures  ] a stalled caller's door ended " << Milliseconds(took) << " ms after " << name << "\n";
    ExpectFilesWhole();
  }
}

// The idle limit still hangs up a caller who sends nothing and reads nothing: the
// line fits in the window, and the door ends at its key wait.
TEST_F(StalledCallerTest, TheIdleHangUpStillEndsACallerWhoDoesNothing) {
  setenv(node::kIdleVariable, "0.01", 1);  // 600 ms
  std::unique_ptr<TelnetCaller> caller;
  const pid_t door = DoorAtTheMenu(caller);
  EXPECT_EQ(WaitForExit(door), 0);
  EXPECT_TRUE(caller->Expect("No key for 0.01 minutes: hanging up."));
  ExpectFilesWhole();
}

// ---------------------------------------------------------------------------
// VORLI_REMOTE: malformed values stop the door before anything is opened; without
// it there are no drivers.

struct RemoteCase {
  const char* name;
  const char* remote;  // nullptr: unset
  int code;
  const char* out;                     // what the plain transcript on standard output holds
  bool errorLine;                      // one line "vorli: ..." on standard error
  const char* charset = nullptr;       // VORLI_CHARSET; nullptr: unset
  const char* writeSeconds = nullptr;  // VORLI_WRITE_SECONDS; nullptr: unset
};

class RemoteSettingTest : public EndToEndTest, public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(RemoteSettingTest, StopsWithItsCodeAndWritesNothing) {
  const RemoteCase& c = GetParam();
  const std::string users = Slurp(UserFilePath()), config = Slurp(Node1Config());
  if (c.charset) setenv(node::kCharsetVariable, c.charset, 1);
  if (c.writeSeconds) setenv(node::kWriteVariable, c.writeSeconds, 1);
  const pid_t door = StartDoor(c.remote);
  unsetenv(node::kCharsetVariable);
  unsetenv(node::kWriteVariable);
  EXPECT_EQ(WaitForExit(door), c.code);
  const std::string out = Slurp(dir_ / "door.out"), err = Slurp(dir_ / "door.err");
  if (c.errorLine) {
    EXPECT_EQ(err.rfind("vorli: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(out, "");
  } else {
    EXPECT_NE(out.find(c.out), std::string::npos) << out;
    EXPECT_EQ(err, "");
  }
  EXPECT_FALSE(fs::exists(AccountFile()));
  EXPECT_EQ(Slurp(UserFilePath()), users);
  EXPECT_EQ(Slurp(Node1Config()), config);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RemoteSettingTest,
    ::testing::Values(RemoteCase{"Bogus", "bogus", 1, "", true}, RemoteCase{"NoDescriptor", "raw:", 1, "", true},
                      RemoteCase{"TrailingText", "telnet:3x", 1, "", true},
                      RemoteCase{"MalformedCharset", "local", 1, "", true, "UTF-8"},
                      RemoteCase{"MalformedWriteSeconds", "local", 1, "", true, nullptr, "1.2.3"},
                      RemoteCase{"NegativeWriteSeconds", "local", 1, "", true, nullptr, "-1"},
                      RemoteCase{"WriteSecondsPastAnHour", "local", 1, "", true, nullptr, "3600.5"},
                      RemoteCase{"Unset", nullptr, 0, "Searchlight drivers not available.", false}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
