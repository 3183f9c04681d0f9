// The caller's connection: VORLI_REMOTE values, batched output, input and hang-ups
// on a socket pair, the telnet server's negotiation and escaping, stdio and local.
#include "node/link.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <libtelnet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace {

using node::LinkKind;
using node::MakeLink;
using node::ParseRemote;
using node::RemoteSetting;

// Bytes given as numbers, for telnet commands.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

const std::string kIac = Bytes({TELNET_IAC});

// Both ends of a stream socket pair: `door` for the link, `peer` plays the caller.
struct SocketPair {
  SocketPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    door = fds[0];
    peer = fds[1];
  }
  ~SocketPair() {
    close(door);
    ClosePeer();
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  void ClosePeer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }
  void PeerWrite(const std::string& bytes) const {
    ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Everything the door has written so far, without waiting for more.
  std::string PeerRead() const {
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, static_cast<size_t>(n));
    return got;
  }
  int door = -1;
  int peer = -1;
};

// One Receive, with everything it handed to the sink.
std::string ReceiveOnce(node::Link& link) {
  std::string got;
  link.Receive([&](std::string_view bytes) { got.append(bytes); });
  return got;
}

// Standard output pointed at a pipe for the life of the object, then put back.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    EXPECT_EQ(pipe(pipe_), 0);
    saved_ = dup(STDOUT_FILENO);
    dup2(pipe_[1], STDOUT_FILENO);
  }
  ~StdoutCapture() {
    Restore();
    close(pipe_[0]);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  // Puts standard output back and answers what was written to it meanwhile.
  std::string Restore() {
    if (saved_ < 0) return {};
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(pipe_[1]);
    saved_ = -1;
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    return got;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

// ---- VORLI_REMOTE ----------------------------------------------------------

TEST(ParseRemoteTest, AcceptsEachKindOfConnection) {
  SocketPair pair;
  const std::string fd = std::to_string(pair.door);
  const struct {
    std::string value;
    RemoteSetting want;
  } cases[] = {
      {"telnet:" + fd, {LinkKind::kTelnet, pair.door}},
      {"raw:" + fd, {LinkKind::kRaw, pair.door}},
      {"stdio", {LinkKind::kStdio, -1}},
      {"local", {LinkKind::kLocal, -1}},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto spec = ParseRemote(c.value, error);
    ASSERT_TRUE(spec.has_value()) << c.value << ": " << error;
    EXPECT_EQ(*spec, c.want) << c.value;
  }
}

TEST(ParseRemoteTest, RejectsMalformedValuesWithOneLineReason) {
  const char* cases[] = {"",       "telnet:", "telnet:x", "raw:-1",    "raw:+3",
                         "raw: 3", "raw:3 ",  "raw:3x",   "raw:65536", "raw:99999999999999999999",
                         "tcp:3",  "stdio2",  "STDIO",    " local",    "telnet3"};
  for (const char* value : cases) {
    std::string error;
    EXPECT_FALSE(ParseRemote(value, error).has_value()) << value;
    EXPECT_EQ(error, std::string("VORLI_REMOTE: \"") + value + "\" is not telnet:FD, raw:FD, stdio or local");
  }
}

TEST(ParseRemoteTest, RejectsADescriptorThatIsNotOpen) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  const std::string fd = std::to_string(fds[0]);
  for (const std::string prefix : {"telnet:", "raw:"}) {
    std::string error;
    EXPECT_FALSE(ParseRemote(prefix + fd, error).has_value());
    EXPECT_EQ(error, "VORLI_REMOTE: descriptor " + fd + " is not open");
  }
}

// ---- raw descriptor ----------------------------------------------------------

TEST(RawLinkTest, CarriesBytesBothWaysAsTheyAreInOneWriteAtFlush) {
  SocketPair pair;
  auto link = MakeLink({LinkKind::kRaw, pair.door});
  EXPECT_EQ(link->InputFd(), pair.door);
  const std::string piece = Bytes({'a', 0xFF, 0, '\r', '\n', 0x1B, '['});
  std::string want;
  for (int i = 0; i < 50; ++i) {
    link->Send(piece);
    want += piece;
  }
  EXPECT_EQ(pair.PeerRead(), "");
  EXPECT_EQ(link->WriteCalls(), 0u);
  link->Flush();
  EXPECT_EQ(pair.PeerRead(), want);
  EXPECT_EQ(link->WriteCalls(), 1u);
  EXPECT_EQ(link->BytesSent(), want.size());
  link->Flush();  // nothing queued: no write
  EXPECT_EQ(link->WriteCalls(), 1u);

  pair.PeerWrite(Bytes({'x', 0xFF, 0, '\r', 0xFF, 0xFB, 1}));
  EXPECT_EQ(ReceiveOnce(*link), Bytes({'x', 0xFF, 0, '\r', 0xFF, 0xFB, 1}));
  EXPECT_TRUE(link->IsOpen());
}

TEST(RawLinkTest, WritesAQueueLargerThanTheSocketHolds) {
  SocketPair pair;
  auto link = MakeLink({LinkKind::kRaw, pair.door});
  std::string want;
  for (int i = 0; i < (1 << 20); ++i) want.push_back(static_cast<char>(i * 7 + i / 251));
  link->Send(want);
  std::string got;
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    while (got.size() < want.size() && (n = read(pair.peer, buffer, sizeof buffer)) > 0)
      got.append(buffer, static_cast<size_t>(n));
  });
  link->Flush();
  reader.join();
  EXPECT_TRUE(link->IsOpen());
  EXPECT_EQ(link->BytesSent(), want.size());
  EXPECT_TRUE(got == want);
}

TEST(RawLinkTest, ClosesWhenThePeerHangsUp) {
  SocketPair pair;
  auto link = MakeLink({LinkKind::kRaw, pair.door});
  pair.ClosePeer();
  bool called = false;
  link->Receive([&](std::string_view) { called = true; });
  EXPECT_FALSE(link->IsOpen());
  EXPECT_FALSE(called);
  // Output is still tried after the input ended (a half-closed socket still takes
  // the last screen); to a peer that is gone altogether it fails, and nothing breaks.
  link->Send("late");
  link->Flush();
  EXPECT_EQ(link->BytesSent(), 0u);
  EXPECT_FALSE(link->IsOpen());
}

TEST(RawLinkTest, HalfClosedPeerStillReceivesTheLastOutput) {
  SocketPair pair;
  auto link = MakeLink({LinkKind::kRaw, pair.door});
  shutdown(pair.peer, SHUT_WR);
  link->Receive([](std::string_view) {});
  EXPECT_FALSE(link->IsOpen());
  link->Send("bye");
  link->Flush();
  char buffer[8] = {};
  EXPECT_EQ(read(pair.peer, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "bye");
}

TEST(RawLinkTest, ClosesOnAWriteToAGonePeerAndDropsTheQueue) {
  SocketPair pair;
  auto link = MakeLink({LinkKind::kRaw, pair.door});
  pair.ClosePeer();
  link->Send("hello");
  link->Flush();  // EPIPE, not SIGPIPE: the test survives
  EXPECT_FALSE(link->IsOpen());
  EXPECT_EQ(link->BytesSent(), 0u);
  const size_t calls = link->WriteCalls();
  EXPECT_EQ(calls, 1u);
  link->Send("more");
  link->Flush();
  EXPECT_EQ(link->WriteCalls(), calls);
}

TEST(RawLinkTest, LeavesTheDescriptorFlagsAlone) {
  SocketPair pair;
  const int before = fcntl(pair.door, F_GETFL);
  auto link = MakeLink({LinkKind::kRaw, pair.door});
  pair.PeerWrite("k");
  ReceiveOnce(*link);
  link->Send("x");
  link->Flush();
  EXPECT_EQ(fcntl(pair.door, F_GETFL), before);
}

// ---- telnet server ----------------------------------------------------------

class TelnetLinkTest : public ::testing::Test {
 protected:
  // The link, its opening negotiation flushed and read off by the peer.
  void SetUp() override {
    link_ = MakeLink({LinkKind::kTelnet, pair_.door});
    EXPECT_EQ(pair_.PeerRead(), "");
    link_->Flush();
    opening_ = pair_.PeerRead();
  }
  std::string SendAndRead(const std::string& bytes) {
    link_->Send(bytes);
    link_->Flush();
    return pair_.PeerRead();
  }
  // The peer's bytes go in; answers the link queued in reply go out.
  std::string Exchange(const std::string& fromPeer, std::string* replies = nullptr) {
    pair_.PeerWrite(fromPeer);
    const std::string got = ReceiveOnce(*link_);
    link_->Flush();
    if (replies != nullptr) *replies = pair_.PeerRead();
    return got;
  }
  SocketPair pair_;
  std::unique_ptr<node::Link> link_;
  std::string opening_;
};

TEST_F(TelnetLinkTest, OpensWithCharacterModeBinaryAndNoLocalEcho) {
  for (const std::string& want :
       {Bytes({TELNET_IAC, TELNET_WILL, TELNET_TELOPT_ECHO}), Bytes({TELNET_IAC, TELNET_WILL, TELNET_TELOPT_SGA}),
        Bytes({TELNET_IAC, TELNET_WILL, TELNET_TELOPT_BINARY}), Bytes({TELNET_IAC, TELNET_DO, TELNET_TELOPT_BINARY})}) {
    EXPECT_NE(opening_.find(want), std::string::npos) << testing::PrintToString(opening_);
  }
  EXPECT_EQ(link_->BytesSent(), opening_.size());
  EXPECT_EQ(link_->WriteCalls(), 1u);
}

// A client that agrees to everything, and one that refuses everything: either
// way the exchange ends there, with no answer from the server.
TEST_F(TelnetLinkTest, ClientAnswersToTheOpeningNeedNoReply) {
  const std::string agrees = Bytes({TELNET_IAC, TELNET_DO, TELNET_TELOPT_ECHO, TELNET_IAC, TELNET_DO, TELNET_TELOPT_SGA,
                                    TELNET_IAC, TELNET_WILL, TELNET_TELOPT_SGA, TELNET_IAC, TELNET_DO,
                                    TELNET_TELOPT_BINARY, TELNET_IAC, TELNET_WILL, TELNET_TELOPT_BINARY});
  const std::string refuses = Bytes({TELNET_IAC, TELNET_DONT, TELNET_TELOPT_ECHO, TELNET_IAC, TELNET_DONT,
                                     TELNET_TELOPT_SGA, TELNET_IAC, TELNET_WONT, TELNET_TELOPT_SGA, TELNET_IAC,
                                     TELNET_DONT, TELNET_TELOPT_BINARY, TELNET_IAC, TELNET_WONT, TELNET_TELOPT_BINARY});
  std::string replies;
  EXPECT_EQ(Exchange(agrees, &replies), "");
  EXPECT_EQ(replies, "");
  EXPECT_TRUE(link_->IsOpen());

  SocketPair other;
  auto second = MakeLink({LinkKind::kTelnet, other.door});
  second->Flush();
  other.PeerRead();
  other.PeerWrite(refuses);
  EXPECT_EQ(ReceiveOnce(*second), "");
  second->Flush();
  EXPECT_EQ(other.PeerRead(), "");
}

TEST_F(TelnetLinkTest, RefusesOptionsItDoesNotOffer) {
  std::string replies;
  Exchange(Bytes({TELNET_IAC, TELNET_WILL, TELNET_TELOPT_TTYPE, TELNET_IAC, TELNET_DO, TELNET_TELOPT_NAWS}), &replies);
  EXPECT_EQ(replies,
            Bytes({TELNET_IAC, TELNET_DONT, TELNET_TELOPT_TTYPE, TELNET_IAC, TELNET_WONT, TELNET_TELOPT_NAWS}));
}

// The door writes its own CR LF; only IAC is touched, before binary is agreed
// and after.
TEST_F(TelnetLinkTest, DoublesIacAndLeavesEveryOtherByteAlone) {
  const std::string door = Bytes({'a', 0xFF, 'b', '\r', '\n', 0, '\r', 0x1B, 0xFE});
  const std::string want = Bytes({'a', 0xFF, 0xFF, 'b', '\r', '\n', 0, '\r', 0x1B, 0xFE});
  EXPECT_EQ(SendAndRead(door), want);
  Exchange(Bytes({TELNET_IAC, TELNET_DO, TELNET_TELOPT_BINARY, TELNET_IAC, TELNET_WILL, TELNET_TELOPT_BINARY}));
  EXPECT_EQ(SendAndRead(door), want);
}

TEST_F(TelnetLinkTest, HandsOnTheCallersBytesWithCommandsRemoved) {
  const std::string input = "ab" +
                            Bytes({TELNET_IAC, TELNET_WILL, TELNET_TELOPT_BINARY, TELNET_IAC, TELNET_DO,
                                   TELNET_TELOPT_ECHO, TELNET_IAC, TELNET_IAC, '\r', 0}) +
                            "c\r\n";
  EXPECT_EQ(Exchange(input), Bytes({'a', 'b', 0xFF, '\r', 0, 'c', '\r', '\n'}));
}

TEST_F(TelnetLinkTest, DropsSubnegotiationsAndOtherCommands) {
  const std::string commands[] = {
      Bytes({TELNET_IAC, TELNET_SB, TELNET_TELOPT_NAWS, 0, 80, 0, 24, TELNET_IAC, TELNET_SE}),
      Bytes({TELNET_IAC, TELNET_SB, TELNET_TELOPT_TTYPE, TELNET_TTYPE_IS, 'x', 't', 'e', 'r', 'm', TELNET_IAC,
             TELNET_SE}),
      Bytes({TELNET_IAC, TELNET_NOP}),
      Bytes({TELNET_IAC, TELNET_AYT}),
      Bytes({TELNET_IAC, TELNET_GA}),
  };
  for (const std::string& command : commands) {
    EXPECT_EQ(Exchange("1" + command + "2"), "12") << testing::PrintToString(command);
  }
  EXPECT_TRUE(link_->IsOpen());
}

TEST_F(TelnetLinkTest, KeepsACommandSplitAcrossReads) {
  EXPECT_EQ(Exchange("a" + kIac), "a");
  EXPECT_EQ(Exchange(Bytes({TELNET_SB, TELNET_TELOPT_NAWS, 0, 80})), "");
  EXPECT_EQ(Exchange(Bytes({0, 24, TELNET_IAC, TELNET_SE}) + "b"), "b");
}

TEST_F(TelnetLinkTest, ClosesWhenThePeerHangsUp) {
  pair_.ClosePeer();
  ReceiveOnce(*link_);
  EXPECT_FALSE(link_->IsOpen());
}

// ---- standard input and output, local logon ------------------------------------

TEST(StdioLinkTest, ReadsStandardInputAndWritesStandardOutputAsItIs) {
  auto link = MakeLink({LinkKind::kStdio, -1});
  EXPECT_EQ(link->InputFd(), STDIN_FILENO);
  StdoutCapture capture;
  link->Send(Bytes({'h', 'i', 0xFF, '\r', '\n'}));
  link->Send("!");
  link->Flush();
  EXPECT_EQ(capture.Restore(), Bytes({'h', 'i', 0xFF, '\r', '\n', '!'}));
  EXPECT_TRUE(link->IsOpen());
  EXPECT_EQ(link->WriteCalls(), 1u);
}

TEST(LocalLinkTest, SendsNothingAnywhereAndStaysOpen) {
  auto link = MakeLink({LinkKind::kLocal, -1});
  StdoutCapture capture;
  link->Send("nobody hears this\r\n");
  link->Flush();
  bool called = false;
  link->Receive([&](std::string_view) { called = true; });
  EXPECT_EQ(capture.Restore(), "");
  EXPECT_FALSE(called);
  EXPECT_TRUE(link->IsOpen());
  EXPECT_EQ(link->InputFd(), -1);
  EXPECT_EQ(link->BytesSent(), 0u);
  EXPECT_EQ(link->WriteCalls(), 0u);
}

// ---- a caller who takes nothing ---------------------------------------------

using SteadyTime = std::chrono::steady_clock::time_point;

// A clock the test moves by hand.
struct HandClock {
  SteadyTime now{std::chrono::hours(1)};
  node::LinkClock Reader() {
    return [this] { return now; };
  }
};

constexpr std::chrono::milliseconds kTimeout{1000};
constexpr int kSmallBuffer = 4096;  // the socket's send buffer: the caller's window is soon full

// What the door's end of `pair` holds no more of: more than its send buffer.
std::string MoreThanTheSocketHolds() { return std::string(256 * 1024, 'x'); }

// A caller who takes nothing of a screen queued under the bound: Flush never
// waits, the output stays pending, and the link closes when the write timeout
// has passed since the caller last took a byte, not before.
TEST(WriteTimeoutTest, ACallerWhoTakesNothingClosesTheLinkAtTheTimeout) {
  SocketPair pair;
  ASSERT_EQ(setsockopt(pair.door, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer), 0);
  HandClock clock;
  auto link = MakeLink({LinkKind::kRaw, pair.door}, {kTimeout, 1 << 20, clock.Reader()});
  link->Send(MoreThanTheSocketHolds());
  link->Flush();
  ASSERT_TRUE(link->OutputPending());
  EXPECT_TRUE(link->IsOpen());
  EXPECT_GT(link->BytesSent(), 0u);
  ASSERT_TRUE(link->WriteDeadline());
  EXPECT_EQ(*link->WriteDeadline(), clock.now + kTimeout);
  const size_t sent = link->BytesSent();
  clock.now += kTimeout - std::chrono::milliseconds(1);
  link->Flush();
  EXPECT_TRUE(link->IsOpen());
  EXPECT_EQ(link->BytesSent(), sent);
  clock.now += std::chrono::milliseconds(1);
  link->Flush();
  EXPECT_FALSE(link->IsOpen());
  EXPECT_FALSE(link->OutputPending());
  EXPECT_FALSE(link->WriteDeadline());
  link->Send("more");  // dropped, as after any failed write
  link->Flush();
  EXPECT_EQ(link->BytesSent(), sent);
}

// Every byte the caller takes starts the write timeout again: a slow reader is
// never taken for gone.
TEST(WriteTimeoutTest, EveryByteTakenStartsTheTimeoutAgain) {
  SocketPair pair;
  ASSERT_EQ(setsockopt(pair.door, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer), 0);
  HandClock clock;
  auto link = MakeLink({LinkKind::kRaw, pair.door}, {kTimeout, 1 << 20, clock.Reader()});
  const std::string want = MoreThanTheSocketHolds();
  link->Send(want);
  link->Flush();
  std::string got;
  for (int round = 0; link->OutputPending(); ++round) {
    ASSERT_LT(round, 10'000);
    clock.now += kTimeout - std::chrono::milliseconds(1);
    got += pair.PeerRead();
    link->Flush();
    ASSERT_TRUE(link->IsOpen()) << "after " << got.size() << " bytes taken";
    if (link->OutputPending()) {
      EXPECT_EQ(*link->WriteDeadline(), clock.now + kTimeout);
    }
  }
  got += pair.PeerRead();
  EXPECT_TRUE(got == want);
  EXPECT_FALSE(link->WriteDeadline());
}

// More than the bound queued: Flush waits for the caller, and gives up at the
// timeout (the clock moves on by the timeout at each reading, so the test never waits).
TEST(WriteTimeoutTest, FlushWaitsOverTheBoundAndGivesUpAtTheTimeout) {
  SocketPair pair;
  ASSERT_EQ(setsockopt(pair.door, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer), 0);
  SteadyTime now{};
  int readings = 0;
  auto link = MakeLink({LinkKind::kRaw, pair.door}, {std::chrono::milliseconds(20), 1024, [&] {
                                                       ++readings;
                                                       return now += std::chrono::milliseconds(10);
                                                     }});
  link->Send(MoreThanTheSocketHolds());
  link->Flush();
  EXPECT_FALSE(link->IsOpen());
  EXPECT_GE(readings, 2);
  EXPECT_LT(link->BytesSent(), MoreThanTheSocketHolds().size());
}

// With no timeout (0) a caller may take as long as it likes.
TEST(WriteTimeoutTest, ZeroMeansNoTimeout) {
  SocketPair pair;
  ASSERT_EQ(setsockopt(pair.door, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer), 0);
  HandClock clock;
  auto link = MakeLink({LinkKind::kRaw, pair.door}, {std::chrono::milliseconds(0), 1 << 20, clock.Reader()});
  link->Send(MoreThanTheSocketHolds());
  link->Flush();
  clock.now += std::chrono::hours(24);
  link->Flush();
  EXPECT_TRUE(link->IsOpen());
  EXPECT_TRUE(link->OutputPending());
  EXPECT_FALSE(link->WriteDeadline());
}

// A descriptor that is no socket (a pipe here) is written only where poll finds
// room, so the door never blocks on it either; the timeout holds as for a socket.
TEST(WriteTimeoutTest, APipeIsWrittenWithoutBlockingToo) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  HandClock clock;
  auto link = MakeLink({LinkKind::kRaw, fds[1]}, {kTimeout, 1 << 20, clock.Reader()});
  const std::string want = MoreThanTheSocketHolds();
  link->Send(want);
  link->Flush();  // a pipe holds 64 KiB: the rest is pending, and Flush came back
  ASSERT_TRUE(link->OutputPending());
  std::string got(want.size(), '\0');
  ASSERT_EQ(read(fds[0], got.data(), 4096), 4096);
  link->Flush();
  EXPECT_TRUE(link->IsOpen());
  clock.now += kTimeout;
  link->Flush();
  EXPECT_FALSE(link->IsOpen());
  EXPECT_EQ(fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0);
  close(fds[0]);
  close(fds[1]);
}

// Drain writes everything as long as the caller takes it (the door's last screen).
TEST(WriteTimeoutTest, DrainWritesEverythingToAReader) {
  SocketPair pair;
  ASSERT_EQ(setsockopt(pair.door, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer), 0);
  auto link = MakeLink({LinkKind::kRaw, pair.door}, {kTimeout, 1 << 20, {}});
  const std::string want = MoreThanTheSocketHolds();
  link->Send(want);
  link->Flush();
  ASSERT_TRUE(link->OutputPending());
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while (got.size() < want.size() && (n = read(pair.peer, buffer, sizeof buffer)) > 0)
      got.append(buffer, static_cast<size_t>(n));
  });
  link->Drain();
  reader.join();
  EXPECT_TRUE(link->IsOpen());
  EXPECT_FALSE(link->OutputPending());
  EXPECT_TRUE(got == want);
}

}  // namespace
