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
#include <sstream>

#include "../door/door_fixture.h"
#include "node/link.h"
#include "node/sample_bbs.h"
#include "node/terminal.h"
#include "pc/bios.h"
#include "pc/interrupts.h"
#include "pc/screen.h"
#include "pc/vectors.h"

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

// Sequences in the picture that would leave the caller's terminal inserting, with
// its origin in a scroll region, or drawing in another character set never reach
// it: the door's later drawing still lands where the model has it.
TEST_F(DriverTest, APictureThatWouldChangeTheTerminalsModesLeavesTheCallersScreenAsTheModel) {
  ansi_ = "\x1B[4h\x1B[5;20r\x1B[?6h\x1B(0\x0E" + ansi_ + "\x1B[?7;25h";
  MakeBbs();
  WriteDoorFile("VORLI.DAT", Str(AccountBytes("ALICE CALLER", 20)));
  EXPECT_EQ(RunWithCaller("d10\r"), 0);
  ExpectCallerSeesTheScreen();
  EXPECT_EQ(received_.find("\x1B[4h"), std::string::npos);
  EXPECT_NE(received_.find("Welcome to the bank"), std::string::npos);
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

// --- the caller's screen, drawn by difference ---------------------------------

// A caller's terminal that types one key at a time: the next once the door has read
// the last, flushed what it drew for it and waits again. After every flush, what
// the caller's terminal shows is held against the screen model.
class PacedLink final : public node::Link {
 public:
  PacedLink(std::unique_ptr<node::Link> inner, int callerFd, std::vector<std::string> keys,
            node::Charset charset = node::Charset::kCp437)
      : inner_(std::move(inner)), callerFd_(callerFd), keys_(std::move(keys)), terminal_(charset) {}

  void Send(std::string_view bytes) override {
    inner_->Send(bytes);
    unflushed_ += bytes;
  }
  void Flush() override {
    const bool unflushedWasEmpty = unflushed_.empty();
    inner_->Flush();
    terminal_.Feed(unflushed_);
    sent_ += unflushed_;
    sinceKey_ += unflushed_.size();
    unflushed_.clear();
    if (difference_.empty()) difference_ = Difference();
    // The door waits for the next key: a flush with nothing new, after the one
    // that went out with what the key brought.
    const bool waiting = keyRead_ && unflushedWasEmpty && flushesSinceRead_++ > 0;
    if (!waiting) return;
    if (next_ > 0) bytesPerKey_.push_back(sinceKey_);
    sinceKey_ = 0;
    if (next_ < keys_.size()) {
      const std::string& key = keys_[next_++];
      EXPECT_EQ(write(callerFd_, key.data(), key.size()), static_cast<ssize_t>(key.size()));
      keyRead_ = false;
    } else if (!hungUp_) {
      shutdown(callerFd_, SHUT_WR);
      hungUp_ = true;
    }
  }
  void Receive(const std::function<void(std::string_view)>& sink) override {
    inner_->Receive(sink);
    keyRead_ = true;
    flushesSinceRead_ = 0;
  }
  int InputFd() const override { return inner_->InputFd(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  size_t BytesSent() const override { return inner_->BytesSent(); }
  size_t WriteCalls() const override { return inner_->WriteCalls(); }

  // The first place, after any flush, where the caller's terminal showed something
  // other than the screen model; empty when it never did.
  const std::string& difference() const { return difference_; }
  const std::string& sent() const { return sent_; }
  // What each key's screen took on the wire, in the order the keys were typed.
  const std::vector<size_t>& bytesPerKey() const { return bytesPerKey_; }

 private:
  // The same character; the same background; for anything but a blank the same
  // foreground and blink too.
  static bool LooksAlike(pc::Cell caller, pc::Cell model) {
    if (caller.ch != model.ch || (caller.attr & 0x70) != (model.attr & 0x70)) return false;
    return model.ch == ' ' || caller.attr == model.attr;
  }
  std::string Difference() const {
    const pc::Screen& screen = pc::TheScreen();
    const std::string where = "after key " + std::to_string(next_) + ": ";
    for (int row = 0; row < pc::kScreenRows; ++row)
      for (int col = 0; col < pc::kScreenCols; ++col) {
        const pc::Cell c = terminal_.At({row, col}), m = screen.At({row, col});
        if (!LooksAlike(c, m))
          return where + "row " + std::to_string(row) + " column " + std::to_string(col) + ": the caller sees '" +
                 static_cast<char>(c.ch) + "' in " + std::to_string(c.attr) + ", the screen holds '" +
                 static_cast<char>(m.ch) + "' in " + std::to_string(m.attr);
      }
    if (!(terminal_.Cursor() == screen.cursor())) return where + "the cursor is elsewhere";
    return "";
  }

  std::unique_ptr<node::Link> inner_;
  int callerFd_;
  std::vector<std::string> keys_;
  size_t next_ = 0;
  bool keyRead_ = true;  // the door has read the last key typed
  int flushesSinceRead_ = 1;
  bool hungUp_ = false;
  node::Terminal terminal_;
  std::string unflushed_, sent_, difference_;
  size_t sinceKey_ = 0;
  std::vector<size_t> bytesPerKey_;
};

// Every escape sequence is one the BBS terminals of the DOS era know: cursor
// position and moves, clear screen, clear to end of line, and SGR 0, 1, 5, 7,
// 30-37, 40-47; nothing else starts with ESC.
void ExpectOnlyBbsTerminalSequences(const std::string& sent) {
  const std::regex sequence("\x1B\\[([0-9;]*)([A-Za-z])");
  for (size_t at = sent.find('\x1B'); at != std::string::npos; at = sent.find('\x1B', at + 1)) {
    std::smatch m;
    const std::string rest = sent.substr(at, 16);
    ASSERT_TRUE(std::regex_search(rest, m, sequence, std::regex_constants::match_continuous))
        << "an escape sequence outside the subset at byte " << at;
    const std::string params = m[1], final = m[2];
    ASSERT_NE(std::string("HABCDJKm").find(final), std::string::npos) << "ESC[" << params << final;
    if (final == "J") {
      EXPECT_EQ(params, "2");
    }
    if (final != "m") continue;
    std::stringstream list(params);
    for (std::string p; std::getline(list, p, ';');) {
      const int n = std::stoi(p);
      EXPECT_TRUE(n == 0 || n == 1 || n == 5 || n == 7 || (n >= 30 && n <= 37) || (n >= 40 && n <= 47)) << "SGR " << n;
    }
  }
}

class DrawnScreenTest : public DriverTest {
 protected:
  // The caller types `keys`, each once the door has drawn what the last one brought.
  const PacedLink& Visit(std::vector<std::string> keys, node::Charset charset = node::Charset::kCp437) {
    auto paced = std::make_unique<PacedLink>(node::MakeLink({node::LinkKind::kRaw, fds_[0]}), fds_[1], keys, charset);
    const PacedLink* link = paced.get();
    node::LoadDriver(std::move(paced));
    EXPECT_EQ(Run(), 0);
    return *link;
  }
  void ExpectDrawnRight(const PacedLink& link) {
    EXPECT_EQ(link.difference(), "");
    ExpectOnlyBbsTerminalSequences(link.sent());
  }
};

// Whether every byte from 0x80 up belongs to a well-formed UTF-8 sequence.
bool WellFormedUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    const size_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<uint8_t>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// The caller's character set for one visit: VORLI_CHARSET as the BBS sets it.
class CharsetScreenTest : public DrawnScreenTest, public ::testing::WithParamInterface<node::Charset> {
 protected:
  void SetUp() override {
    DrawnScreenTest::SetUp();
    setenv(node::kCharsetVariable, node::CharsetName(GetParam()), 1);
  }
  void TearDown() override {
    unsetenv(node::kCharsetVariable);
    DrawnScreenTest::TearDown();
  }
  // A CP437 caller gets the bytes as they are; a UTF-8 caller nothing but UTF-8.
  void ExpectTheCallersCharset(const PacedLink& link) {
    if (GetParam() == node::Charset::kUtf8) {
      EXPECT_TRUE(WellFormedUtf8(link.sent()));
    } else {
      EXPECT_FALSE(WellFormedUtf8(link.sent())) << "the frames' CP437 bytes as they are";
    }
  }
};

TEST_P(CharsetScreenTest, CallerSeesTheScreenModelAfterEveryFlushOfATellerVisit) {
  ansi_ = sample::SampleAnsiScreen();
  MakeBbs();
  WriteDoorFile("VORLI.DAT", Str(AccountBytes("ALICE CALLER", 20)));
  // A deposit, a withdrawal, a refused deposit (its message and its clearing), quit.
  const PacedLink& link = Visit({"d", "1", "0", "\r", "w", "5", "\r", "d", "9", "9", "\r", "q"}, GetParam());
  ExpectDrawnRight(link);
  ExpectTheCallersCharset(link);
  EXPECT_EQ(DoorFile("VORLI.DAT").substr(26, 2), std::string("\x19\x00", 2));  // 20 + 10 - 5
  // The picture byte for byte, in the caller's character set.
  EXPECT_NE(link.sent().find(node::TextFor(GetParam(), ansi_)), std::string::npos);
  std::cout << "[ figures  ] a teller visit for a " << node::CharsetName(GetParam())
            << " caller: " << link.sent().size() << " bytes\n";
}

TEST_P(CharsetScreenTest, CallerSeesTheScreenModelAfterEveryFlushOfAMaintenanceVisit) {
  config_.userNumber = 2;  // the system operator
  MakeBbs();
  std::string accounts;
  for (int i = 0; i < 40; ++i) {
    const sample::Bytes a = AccountBytes("CALLER " + std::to_string(i), static_cast<int16_t>(i));
    accounts.append(a.begin(), a.end());
  }
  WriteDoorFile("VORLI.DAT", accounts);
  std::vector<std::string> keys = {"l", " ", " ", " ", "e"};
  for (char c : std::string("CALLER 7")) keys.push_back(std::string(1, c));
  for (const char* k :
       {"\r", "y", "\r", "9", "\r", "d", "C", "A", "L", "L", "E", "R", " ", "8", "\r", "y", "\r", "e", "Z", "\r", "q"})
    keys.push_back(k);
  const PacedLink& link = Visit(keys, GetParam());
  ExpectDrawnRight(link);
  ExpectTheCallersCharset(link);
  EXPECT_EQ(DoorFile("VORLI.DAT").substr(7 * 34 + 26, 2), std::string("\x09\x00", 2));
}

INSTANTIATE_TEST_SUITE_P(Charsets, CharsetScreenTest, ::testing::Values(node::Charset::kCp437, node::Charset::kUtf8),
                         [](const auto& testInfo) { return std::string(node::CharsetName(testInfo.param)); });

// A UTF-8 caller's typed letters reach the door's key reads as their CP437
// codes, the cursor keys as they are; a character CP437 lacks is dropped.
TEST_F(DriverTest, AUtf8CallersTypedLettersArriveAsCp437) {
  setenv(node::kCharsetVariable, "utf8", 1);
  node::LoadDriver(node::MakeLink({node::LinkKind::kRaw, fds_[0]}));
  unsetenv(node::kCharsetVariable);
  // "a", "Ö" (CP437 0x99), "€" (none), Left, "é" split across two writes, "ß" (0xE1), Enter.
  CallerTypes("a\xC3\x96\xE2\x82\xAC\x1B[D\xC3");
  CallerTypes("\xA9\xC3\x9F\r");
  const std::vector<std::pair<uint8_t, uint8_t>> wanted = {{'a', 0x1E}, {0x99, 0}, {0, 0x4B},
                                                           {0x82, 0},   {0xE1, 0}, {'\r', 0x1C}};
  for (const auto& [ch, scan] : wanted) {
    pc::Registers r;
    r.set_ah(pc::bios::keyboard::kReadKey);
    pc::Intr(pc::vec::kKeyboard, r);
    EXPECT_EQ(r.al(), ch);
    if (ch == 0) {
      EXPECT_EQ(r.ah(), scan) << "an extended key";
    }
  }
}

TEST_F(DrawnScreenTest, EachKeyTypedInTheNameFieldTakesAFewBytes) {
  config_.userNumber = 2;
  MakeBbs();
  const std::string name = "CALLER";
  std::vector<std::string> keys = {"e"};
  for (char c : name) keys.push_back(std::string(1, c));
  keys.push_back("\x1B[D");  // Left: the cursor moves, nothing else
  keys.push_back("S");       // typed in the middle: the rest moves along
  const PacedLink& link = Visit(keys);
  ExpectDrawnRight(link);
  ASSERT_GE(link.bytesPerKey().size(), keys.size());
  for (size_t k = 1; k <= name.size(); ++k) EXPECT_LE(link.bytesPerKey()[k], 8u) << "key " << keys[k];
  EXPECT_LE(link.bytesPerKey()[name.size() + 1], 4u);
  std::cout << "[ figures  ] bytes per key typed in the name field:";
  for (size_t k = 1; k < keys.size(); ++k) std::cout << ' ' << link.bytesPerKey()[k];
  std::cout << "\n";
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
