// The host's log: outside text made printable in one line, and refusals summed up
// per address and minute on an injected clock.
#include "node/host/host_log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using node::host::Printable;
using node::host::RefusalSummary;
using namespace std::chrono_literals;

struct PrintableCase {
  const char* name;
  std::string text;
  std::string shown;
};

// What libssh and libwebsockets may pass on from a hostile client, and ordinary text.
const std::vector<PrintableCase> kCases = {
    {"plain ASCII stays", "SSH-2.0-OpenSSH_9.2p1 Debian-2", "SSH-2.0-OpenSSH_9.2p1 Debian-2"},
    {"clear screen", "SSH-2.0-x\x1B[2Jy", "SSH-2.0-x\\x1b[2Jy"},
    {"window title with BEL", "\x1B]0;owned\x07rest", "\\x1b]0;owned\\x07rest"},
    {"hidden text", "a\x1B[8mhidden", "a\\x1b[8mhidden"},
    {"line feed never splits the line", "one\nfake 2026-01-01 server: line", "one\\x0afake 2026-01-01 server: line"},
    {"carriage return", "shown\roverwritten", "shown\\x0doverwritten"},
    {"NUL, tab, backspace, DEL", std::string("a\0b\tc\bd\x7F", 8), "a\\x00b\\x09c\\x08d\\x7f"},
    {"UTF-8 name stays", "J\xC3\xBCrgen \xE2\x94\x8C\xF0\x9F\x99\x82", "J\xC3\xBCrgen \xE2\x94\x8C\xF0\x9F\x99\x82"},
    {"C1 CSI as UTF-8",
     "\xC2\x9B"
     "2J",
     "\\u009b2J"},
    {"C1 CSI as a lone byte",
     "\x9B"
     "2J",
     "\\x9b2J"},
    {"right-to-left override", "user\xE2\x80\xAEtxt.exe", "user\\u202etxt.exe"},
    {"isolates and zero width", "\xE2\x81\xA6x\xE2\x80\x8By", "\\u2066x\\u200by"},
    {"line separator",
     "a\xE2\x80\xA8"
     "b",
     "a\\u2028b"},
    {"byte-order mark", "\xEF\xBB\xBFhost", "\\ufeffhost"},
    {"soft hyphen", "pass\xC2\xADword", "pass\\u00adword"},
    {"stray continuation byte",
     "a\x80"
     "b",
     "a\\x80b"},
    {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
    {"overlong NUL in three bytes", "\xE0\x80\x80", "\\xe0\\x80\\x80"},
    {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"cut short at the end", "ok\xE2\x94", "ok\\xe2\\x94"},
    {"lead byte before ASCII",
     "\xC3"
     "A",
     "\\xc3A"},
    {"backslash stays", "C:\\NODE1", "C:\\NODE1"},
};

TEST(PrintableTest, EscapesEveryByteThatIsNoPrintableText) {
  for (const PrintableCase& c : kCases) EXPECT_EQ(Printable(c.text), c.shown) << c.name;
}

// Whatever bytes come, the result holds no control byte, no C1 in UTF-8, and is
// valid UTF-8 (it decodes back with every byte accounted for).
TEST(PrintableTest, NoByteOfAnyInputLeavesAControlInTheLine) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  for (int b = 0; b < 256; ++b)
    every += std::string{'\xC2', static_cast<char>(b)} + '\xE2' + '\x80' + static_cast<char>(b);
  const std::string shown = Printable(every, 1 << 20);
  for (char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "control byte " << int{byte};
  }
  EXPECT_EQ(shown.find("\xC2\x9B"), std::string::npos);
  EXPECT_EQ(shown.find("\xE2\x80\xAE"), std::string::npos);
  EXPECT_EQ(Printable(shown, 1 << 20), shown) << "printable text is left as it is";
}

TEST(PrintableTest, CutsLongTextAtAWholeEscapeAndSaysHowMuchWasLeft) {
  EXPECT_EQ(Printable(std::string(2000, 'a'), 10), "aaaaaaaaaa... (1990 bytes more)");
  // The cut never splits "\x1b" or a character.
  EXPECT_EQ(Printable("abcdefgh\x1B[2J", 10), "abcdefgh... (4 bytes more)");
  EXPECT_EQ(Printable("abcdefghi\xE2\x94\x8C", 10), "abcdefghi... (3 bytes more)");
  EXPECT_LE(Printable(std::string(100'000, '\x1B')).size(), node::host::kMostLoggedText + 32);
}

// Log itself: one line, stamped or not, with WHO and WHAT both made printable.
TEST(LogTest, EveryLineIsOneLineOfPrintableText) {
  std::fflush(stderr);
  char path[] = "/tmp/vorli-log-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  node::host::StampLogLines(false);
  node::host::Log("127.0.0.1\x1B[8m", "SSH key exchange failed: \x1B]0;x\x07\nnext");
  node::host::StampLogLines(true);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string got(4096, '\0');
  got.resize(static_cast<size_t>(pread(file, got.data(), got.size(), 0)));
  close(file);
  unlink(path);
  EXPECT_EQ(got, "127.0.0.1\\x1b[8m: SSH key exchange failed: \\x1b]0;x\\x07\\x0anext\n");
}

// ---- refusals summed up -------------------------------------------------------

struct HandClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(5)};
  node::host::LogClock Reader() {
    return [this] { return now; };
  }
};

TEST(RefusalSummaryTest, TheFirstIsLoggedTheRestSummedUpWhenTheMinuteIsOver) {
  HandClock clock;
  RefusalSummary summary(clock.Reader());
  EXPECT_EQ(summary.Note("127.0.0.1", "too many in log-on"), "127.0.0.1 refused: too many in log-on");
  EXPECT_EQ(summary.NextDue(), clock.now + 60s);
  for (int i = 0; i < 6720; ++i) EXPECT_EQ(summary.Note("127.0.0.1", "too many in log-on"), std::nullopt);
  EXPECT_EQ(summary.Note("127.0.0.1", "every node busy"), std::nullopt);
  clock.now += 59s;
  EXPECT_TRUE(summary.Due().empty());
  clock.now += 1s;
  EXPECT_EQ(summary.Due(), std::vector<std::string>{"refused 6721 more from 127.0.0.1 in the last minute (every node "
                                                    "busy 1, too many in log-on 6720)"});
  EXPECT_TRUE(summary.Due().empty());
  EXPECT_EQ(summary.NextDue(), std::nullopt);
  // A new minute begins with the next refusal, logged as it comes.
  EXPECT_EQ(summary.Note("127.0.0.1", "every node busy"), "127.0.0.1 refused: every node busy");
}

TEST(RefusalSummaryTest, AnAddressRefusedOnceLeavesNoSummary) {
  HandClock clock;
  RefusalSummary summary(clock.Reader());
  ASSERT_TRUE(summary.Note("127.0.0.2", "every node busy"));
  clock.now += 61s;
  EXPECT_TRUE(summary.Due().empty());
  EXPECT_EQ(summary.NextDue(), std::nullopt);
}

TEST(RefusalSummaryTest, EachAddressHasItsOwnMinute) {
  HandClock clock;
  RefusalSummary summary(clock.Reader());
  ASSERT_TRUE(summary.Note("127.0.0.1", "r"));
  ASSERT_FALSE(summary.Note("127.0.0.1", "r"));
  clock.now += 30s;
  ASSERT_TRUE(summary.Note("127.0.0.2", "r"));
  ASSERT_FALSE(summary.Note("127.0.0.2", "r"));
  clock.now += 30s;
  EXPECT_EQ(summary.Due(), std::vector<std::string>{"refused 1 more from 127.0.0.1 in the last minute (r 1)"});
  EXPECT_EQ(summary.NextDue(), clock.now + 30s);
  clock.now += 30s;
  EXPECT_EQ(summary.Due(), std::vector<std::string>{"refused 1 more from 127.0.0.2 in the last minute (r 1)"});
}

// A flood from more addresses than are followed: the log grows by a bounded
// number of lines a minute, however many refusals there are.
TEST(RefusalSummaryTest, AFloodFromManyAddressesAddsABoundedNumberOfLines) {
  HandClock clock;
  RefusalSummary summary(clock.Reader());
  size_t lines = 0, bytes = 0;
  auto count = [&](const std::string& line) {
    ++lines;
    bytes += line.size();
  };
  for (int minute = 0; minute < 3; ++minute) {
    for (int i = 0; i < 100'000; ++i) {
      const std::string address = "10.0." + std::to_string(i % 1000 / 250) + "." + std::to_string(i % 250);
      if (const auto line = summary.Note(address, "too many in log-on from this address")) count(*line);
      if (i % 1000 == 0) clock.now += 500ms;
    }
    clock.now += 10s;
    for (const std::string& line : summary.Due()) count(line);
  }
  for (const std::string& line : summary.TakeAll()) count(line);
  std::cout << "[ figures  ] 300000 refusals from 1000 addresses over about 3 minutes: " << lines << " lines, " << bytes
            << " bytes\n";
  EXPECT_LE(lines, 3 * (2 * RefusalSummary::kMostSummedAddresses + 1) + 1);
  EXPECT_LE(bytes, lines * 200);
}

TEST(RefusalSummaryTest, ManyReasonsAreCountedInABoundedLine) {
  HandClock clock;
  RefusalSummary summary(clock.Reader());
  ASSERT_TRUE(summary.Note("127.0.0.1", "first"));
  for (int i = 0; i < 1000; ++i) summary.Note("127.0.0.1", "reason " + std::to_string(i));
  const std::vector<std::string> lines = summary.TakeAll();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("refused 1000 more from 127.0.0.1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("other 992"), std::string::npos) << lines[0];
  EXPECT_LT(lines[0].size(), 300u);
}

}  // namespace
