// The log-on's line reader: what the caller typed, echoed; the prompt and its echo
// in one write, so that nothing waits on the caller's delayed acknowledgement.
#include "node/host/telnet_line.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Each write of the reader's arrives as one packet on a packet socket pair (the
// reader reads a byte at a time, so the caller's side sends a byte a packet).
std::vector<std::string> Packets(int fd) {
  std::vector<std::string> packets;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) packets.emplace_back(buffer, static_cast<size_t>(n));
  return packets;
}

TEST(TelnetLineTest, EachPromptGoesOutWithTheEchoBeforeItInOneWrite) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  for (const char ch : std::string("Bob\r\nY\r\n")) ASSERT_EQ(write(pair[1], &ch, 1), 1);  // a byte a packet, as read
  {
    node::host::TelnetLineReader reader(pair[0]);
    reader.Send("Name: ");
    EXPECT_EQ(reader.ReadLine(30, 1s), "Bob");
    reader.Send("ANSI? ");
    EXPECT_EQ(reader.ReadLine(3, 1s), "Y");
    reader.TakeLineEnd();
    EXPECT_EQ(Packets(pair[1]), std::vector<std::string>{"Name: Bob\r\nANSI? Y\r\n"});
    reader.Send("Goodbye.\r\n");
  }
  EXPECT_EQ(Packets(pair[1]), std::vector<std::string>{"Goodbye.\r\n"}) << "the end of the call sends what is left";
  close(pair[0]);
  close(pair[1]);
}

TEST(TelnetLineTest, APromptGoesOutBeforeTheReaderWaits) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  node::host::TelnetLineReader reader(pair[0]);
  reader.Send("Name: ");
  EXPECT_EQ(reader.ReadLine(30, 50ms), std::nullopt);  // nothing typed
  EXPECT_EQ(Packets(pair[1]), std::vector<std::string>{"Name: "});
  close(pair[0]);
  close(pair[1]);
}

TEST(TelnetLineTest, ACallerWhoNeverPausesGetsTheEchoInBoundedPieces) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  std::thread typist([&] {
    std::string keys;
    for (int i = 0; i < 1000; ++i) keys += "a\b";  // typed and erased, never a pause
    keys += "Bob\r\n";
    for (const char ch : keys)
      if (write(pair[1], &ch, 1) != 1) return;
  });
  node::host::TelnetLineReader reader(pair[0]);
  EXPECT_EQ(reader.ReadLine(30, 1s), "Bob");
  typist.join();
  reader.Flush();
  size_t echoed = 0;
  for (const std::string& packet : Packets(pair[1])) {
    EXPECT_LE(packet.size(), 1024u + 3u);  // the bound, and the erase that may cross it
    echoed += packet.size();
  }
  EXPECT_EQ(echoed, 1000u * 4u + 5u);  // "a" and "\b \b" each time, then "Bob\r\n"
  close(pair[0]);
  close(pair[1]);
}

}  // namespace

namespace {

// The line layer without a socket: bytes in, bytes out; each read takes no byte
// past the one that ends it.
struct FeedCase {
  const char* name;
  std::string typed;
  size_t taken;       // bytes the read takes
  std::string value;  // the line, the key or the reply
  std::string echo;   // what goes back to the caller
};

TEST(LogonLineTest, EachReadTakesItsBytesAndNoMore) {
  using node::host::LogonLine;
  for (const FeedCase& c :
       {FeedCase{"line", "Bob\rrest", 4, "Bob", "Bob\r\n"},
        FeedCase{"erased", "Bx\bob\nrest", 6, "Bob", "Bx\b \bob\r\n"}, FeedCase{"key", "xqY\r\n", 3, "Y", "Y\r\n"},
        FeedCase{"reply", "\x1B[5;3Rrest", 6, "\x1B[5;3R", ""}}) {
    SCOPED_TRACE(c.name);
    LogonLine line(LogonLine::Protocol::kRaw);
    const std::string what = c.name;
    if (what == "key")
      line.BeginKey("YyNn");
    else if (what == "reply")
      line.BeginReply();
    else
      line.BeginLine(30);
    EXPECT_EQ(line.Feed(c.typed), c.taken);
    ASSERT_TRUE(line.Done());
    if (what == "key") {
      line.EchoKey();
      EXPECT_EQ(std::string(1, line.Key()), c.value);
    } else {
      EXPECT_EQ(what == "reply" ? line.Reply() : line.Line(), c.value);
    }
    EXPECT_EQ(line.TakeOutput(), c.echo);
    EXPECT_EQ(line.OutputSize(), 0u) << "taken out";
  }
}

TEST(LogonLineTest, TelnetCommandsAreAnsweredAndStripped) {
  using node::host::LogonLine;
  using namespace std::string_literals;
  LogonLine line;  // telnet
  line.SendOpening();
  const std::string opening = line.TakeOutput();
  EXPECT_EQ(opening, "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x18"s);
  line.BeginLine(30);
  // The client will tell its terminal type (asked for at once), then tells it.
  const std::string typed =
      "\xFF\xFB\x18"
      "A\xFF\xFA\x18\x00xterm\xFF\xF0"
      "l\r\n"s;
  EXPECT_EQ(line.Feed(typed), typed.size() - 1) << "the LF after the CR is left";
  EXPECT_EQ(line.Line(), "Al");
  EXPECT_EQ(line.TerminalType(), "xterm");
  EXPECT_EQ(line.TakeOutput(),
            "\xFF\xFA\x18\x01\xFF\xF0"
            "Al\r\n");
}

}  // namespace
