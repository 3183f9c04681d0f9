// The web door of `vorli-node serve` without a browser: a WebSocket client of the
// test's own on real sockets to 127.0.0.1. Only the page's own Origin gets a
// call; web and telnet log-ons count against the same limits (by the peer's
// address, or the caller a trusted proxy names); text and oversized messages and
// a flood leave the call going; a WebSocket that drops ends the door as a
// dropped line does; SIGTERM's drain. The character set's translation on its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "node/host/bbs_records.h"
#include "serve_fixture.h"
#include "web_socket_client.h"

namespace {

using vorli_test::kAlicePassword;
using vorli_test::kBobPassword;
using vorli_test::ServeTest;
namespace ws = vorli_test::ws;

constexpr int kRefused = 4001;
constexpr size_t kMostMessage = 4096;  // the longest message the relay takes whole

class WebTest : public ServeTest {
 protected:
  void StartWeb(int nodes, std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--listen-web", "127.0.0.1:0"});
    StartServer(nodes, extra);
    ReadWebPort();
  }
  // The server that keeps the clock it is run under, with the web door, its
  // clock `speed` times as fast as the real one (faketime's).
  void StartFastWeb(int nodes, const char* speed) {
    setenv("LD_PRELOAD", kFakeTime, 1);
    setenv("FAKETIME", (std::string("+0 x") + speed).c_str(), 1);
    server_ = vorli_test::process::StartServe(bbs_, nodes, log_, {"--listen-web", "127.0.0.1:0"},
                                              vorli_test::process::DatedHostProgram());
    unsetenv("LD_PRELOAD");
    unsetenv("FAKETIME");
    ASSERT_GT(server_, 0);
    std::string opening;
    const std::optional<uint16_t> port = vorli_test::process::ListeningPort(log_, kPatience, opening);
    ASSERT_TRUE(port) << opening;
    port_ = *port;
    ReadWebPort();
  }
  static constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  void ReadWebPort() {
    std::string line = LogUpTo("the web page on");
    line += LogUpTo("\n");  // after it, in this order
    std::smatch port;
    ASSERT_TRUE(std::regex_search(line, port, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/"))) << line;
    webPort_ = static_cast<uint16_t>(std::stoi(port[1]));
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(webPort_); }
  std::string PageOrigin() const { return "http://" + Host(); }

  // A WebSocket from `from`, past its handshake; -1 (and a failure) when refused.
  int Open(const char* from = "127.0.0.1", const std::string& extra = "") {
    const int fd = ConnectTo(webPort_, from);
    const std::string head =
        ws::Handshake(fd, Host(), PageOrigin(), "/ws", "Sec-WebSocket-Protocol: vorli\r\n" + extra);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
    return head.starts_with("HTTP/1.1 101") ? fd : -1;
  }

  static ws::Received Await(int fd, const std::string& wanted) {
    ws::Received got = ws::ReadUntil(fd, wanted, kPatience);
    EXPECT_NE(got.bytes.find(wanted), std::string::npos) << "waited for \"" << wanted << "\", got: " << got.bytes;
    return got;
  }
  static ws::Received ToClose(int fd) { return ws::ReadUntil(fd, "", kPatience); }

  static void LogOnToMenu(int fd, const std::string& name, const std::string& password) {
    Await(fd, "Name: ");
    ws::SendBinary(fd, name + "\r");
    Await(fd, "Password: ");
    PasswordToMenu(fd, password);
  }
  // At "Password: ": the password, ANSI yes, RIPscrip no, up to the teller menu.
  static void PasswordToMenu(int fd, const std::string& password) {
    ws::SendBinary(fd, password + "\r");
    Await(fd, "ANSI graphics (Y/N)? ");
    ws::SendBinary(fd, "Y\r");
    Await(fd, "RIPscrip graphics (Y/N)? ");
    ws::SendBinary(fd, "N\r");
    Await(fd, "Transfer Time");
  }

  // From the teller menu: a deposit of 10 minutes, then Quit and the goodbye.
  static void DepositTenAndQuit(int fd, const std::string& goodbye = " minutes left. Goodbye.") {
    ws::SendBinary(fd, "d");
    Await(fd, "Amount (0 to Quit): ");
    ws::SendBinary(fd, "10\r");
    Await(fd, "Transfer Time");
    ws::SendBinary(fd, "q");
    Await(fd, goodbye);
  }

  // The page itself, to a caller from `from`: its answer's first line.
  std::string GetPage(const char* from) {
    const int page = ConnectTo(webPort_, from);
    Send(page, "GET / HTTP/1.1\r\nHost: " + Host() + "\r\nConnection: close\r\n\r\n");
    const std::optional<std::string> answer = ReadToHangUp(page);
    Hang(page);
    return answer ? answer->substr(0, answer->find("\r\n")) : "no answer";
  }

  // The web listener's process, by the role its command line names.
  pid_t WebListenerPid() {
    for (const pid_t child : vorli_test::process::ChildrenOf(server_)) {
      std::ifstream in("/proc/" + std::to_string(child) + "/cmdline");
      const std::string line((std::istreambuf_iterator<char>(in)), {});
      if (line.find(std::string("--internal-role") + '\0' + "web") != std::string::npos) return child;
    }
    return -1;
  }

  uint16_t webPort_ = 0;
};

// `count` connections from `from` to `port` that send nothing, made without
// waiting for each (the server's queue takes them); closed by the caller.
std::vector<int> QuietConnections(uint16_t port, const std::string& from, size_t count) {
  std::vector<int> fds;
  for (size_t i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << std::strerror(errno);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    EXPECT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
    fds.push_back(fd);
  }
  return fds;
}

// How many of `fds` the server has hung up on, waiting (at most `patience`) until
// `wanted` have been.
size_t HungUp(const std::vector<int>& fds, size_t wanted, std::chrono::milliseconds patience) {
  std::vector<bool> ended(fds.size(), false);
  size_t count = 0;
  const auto deadline = vorli_test::process::Clock::now() + patience;
  do {
    std::vector<pollfd> polls;
    for (size_t i = 0; i < fds.size(); ++i)
      if (!ended[i]) polls.push_back({fds[i], POLLIN, 0});
    poll(polls.data(), polls.size(), 50);
    for (size_t i = 0, at = 0; i < fds.size(); ++i) {
      if (ended[i]) continue;
      const pollfd& p = polls[at++];
      char byte;
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && recv(fds[i], &byte, 1, MSG_DONTWAIT) <= 0 &&
          errno != EAGAIN) {
        ended[i] = true;
        ++count;
      }
    }
  } while (count < wanted && vorli_test::process::Clock::now() < deadline);
  return count;
}

size_t Descriptors(pid_t pid) {
  size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

// The descriptor limit of this process raised for a test (its servers inherit it).
class MoreDescriptors {
 public:
  explicit MoreDescriptors(rlim_t wanted) {
    getrlimit(RLIMIT_NOFILE, &old_);
    const rlimit now{std::min(wanted, old_.rlim_max), old_.rlim_max};
    setrlimit(RLIMIT_NOFILE, &now);
  }
  ~MoreDescriptors() { setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

// The handshake must come from the page's own origin, at /ws, with the page's
// protocol; anything else is refused before a log-on's process is started.
TEST_F(WebTest, OnlyThePagesOwnOriginGetsACall) {
  StartWeb(2);
  const auto listenerOnly = vorli_test::process::ChildrenOf(server_).size();  // the web listener's process
  struct Case {
    std::string origin, path, protocol, why;
  };
  const std::string own = PageOrigin();
  for (const Case& c :
       {Case{"http://evil.example", "/ws", "vorli", "another site"}, Case{"", "/ws", "vorli", "another site"},
        Case{"null", "/ws", "vorli", "another site"}, Case{"http://127.0.0.1:1", "/ws", "vorli", "another site"},
        Case{own + ".evil.example", "/ws", "vorli", "another site"}, Case{own, "/ws", "chat", ""},
        Case{own, "/other", "vorli", "another path"}}) {
    SCOPED_TRACE(c.origin + " " + c.path + " " + c.protocol);
    const int fd = ConnectTo(webPort_, "127.0.0.1");
    const std::string head =
        ws::Handshake(fd, Host(), c.origin, c.path, "Sec-WebSocket-Protocol: " + c.protocol + "\r\n");
    EXPECT_FALSE(head.starts_with("HTTP/1.1 101")) << head;
    if (!c.why.empty()) {  // a protocol it does not know libwebsockets refuses unasked
      std::string said = LogUpTo("refused: ");
      said += LogUpTo("\n");  // after it, in this order
      EXPECT_NE(said.find(c.why), std::string::npos) << said;
    }
    EXPECT_EQ(vorli_test::process::ChildrenOf(server_).size(), listenerOnly) << "no log-on was started";
    Hang(fd);
  }
  // The page's own: the log-on, and the page itself with its policy.
  const int fd = Open();
  Await(fd, "Name: ");
  const int page = ConnectTo(webPort_, "127.0.0.1");
  Send(page, "GET / HTTP/1.1\r\nHost: " + Host() + "\r\nConnection: close\r\n\r\n");
  const std::optional<std::string> answer = ReadToHangUp(page);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;
  EXPECT_NE(answer->find("content-security-policy: default-src 'self'; script-src 'self';"), std::string::npos);
  EXPECT_NE(answer->find("<script src=\"/xterm.js\""), std::string::npos);
}

// A page of another site that a rebinding DNS points at this server sends Host and
// Origin both of that site: the Origin matches the Host, but the name is none the
// sysop listed (by default the loopback names), so no log-on's process is
// started; a caller of a listed name logs on and deposits meanwhile and after.
TEST_F(WebTest, ARebindingHandshakeIsRefusedAndListedNamesCall) {
  struct Case {
    std::vector<std::string> listed;
    std::string refused, taken;  // host names, each with the port
  };
  for (const Case& c : {Case{{}, "evil.test", "localhost"}, Case{{}, "evil.test", "127.0.0.1"},
                        Case{{"bbs.example"}, "127.0.0.1", "BBS.Example"}}) {
    SCOPED_TRACE(c.refused + " / " + c.taken);
    std::vector<std::string> extra;
    for (const std::string& name : c.listed) extra.insert(extra.end(), {"--web-host", name});
    StartWeb(2, extra);
    const auto listenerOnly = vorli_test::process::ChildrenOf(server_).size();
    const std::string port = ":" + std::to_string(webPort_);
    auto handshake = [&](const std::string& name) {
      const int fd = ConnectTo(webPort_, "127.0.0.1");
      const std::string head =
          ws::Handshake(fd, name + port, "http://" + name + port, "/ws", "Sec-WebSocket-Protocol: vorli\r\n");
      return std::make_pair(fd, head);
    };
    const auto [legit, legitHead] = handshake(c.taken);
    ASSERT_TRUE(legitHead.starts_with("HTTP/1.1 101")) << legitHead;
    LogOnToMenu(legit, "Alice Smith", kAlicePassword);
    const auto [rebound, head] = handshake(c.refused);
    EXPECT_FALSE(head.starts_with("HTTP/1.1 101")) << head;
    std::string said = LogUpTo("refused: ");
    said += LogUpTo("\n");
    EXPECT_NE(said.find("a host name not listed"), std::string::npos) << said;
    EXPECT_EQ(vorli_test::process::ChildrenOf(server_).size(), listenerOnly + 1) << "only the caller's log-on";
    Hang(rebound);
    ws::SendBinary(legit, "d");
    Await(legit, "Amount (0 to Quit): ");
    ws::SendBinary(legit, "10\r");
    Await(legit, "Transfer Time");
    ws::SendBinary(legit, "q");
    Await(legit, " minutes left. Goodbye.");  // each case deposits from what the last one left
    Hang(legit);
    ASSERT_EQ(StopServer(), 0);
  }
}

// The web listener's process killed: the server logs it and starts it again on
// the same socket; a telnet caller's call goes on meanwhile, and a web caller
// logs on and deposits after it.
TEST_F(WebTest, AKilledWebListenerIsLoggedAndStartedAgain) {
  StartWeb(2);
  const int telnet = Connect("127.0.0.2");
  ServeTest::LogOnToMenu(telnet, "Bob Jones", kBobPassword);
  pid_t listener = -1;
  for (const pid_t child : vorli_test::process::ChildrenOf(server_)) {
    std::ifstream in("/proc/" + std::to_string(child) + "/cmdline");
    const std::string line((std::istreambuf_iterator<char>(in)), {});
    if (line.find(std::string("--internal-role") + '\0' + "web") != std::string::npos) listener = child;
  }
  ASSERT_GT(listener, 0);
  ASSERT_EQ(kill(listener, SIGKILL), 0);
  const std::string said = LogUpTo("started again");
  EXPECT_NE(said.find("the web listener's process ended (killed by signal 9); started again"), std::string::npos)
      << said;
  const int web = Open("127.0.0.3");
  ASSERT_GE(web, 0);
  LogOnToMenu(web, "Alice Smith", kAlicePassword);
  ws::SendBinary(web, "d");
  Await(web, "Amount (0 to Quit): ");
  ws::SendBinary(web, "10\r");
  Await(web, "Transfer Time");
  ws::SendBinary(web, "q");
  Await(web, "You have 50 minutes left. Goodbye.");
  Send(telnet, "q");
  const std::optional<std::string> rest = ReadToHangUp(telnet);
  ASSERT_TRUE(rest);
  EXPECT_NE(rest->find(" minutes left. Goodbye."), std::string::npos) << *rest;
  ASSERT_EQ(StopServer(), 0);
}

// A frame a browser never sends (one without the client's mask) ends the
// connection before any of it reaches the log-on: it is not echoed, no
// password is asked for. A web caller logs on before each and deposits after.
TEST_F(WebTest, AnUnmaskedFrameEndsTheConnectionBeforeAnyOfItIsTaken) {
  StartWeb(2);
  const int caller = Open("127.0.0.9");
  LogOnToMenu(caller, "Alice Smith", kAlicePassword);
  struct Case {
    const char* what;
    bool pipelined;      // sent in one go with the handshake
    std::string before;  // masked, taken
    std::string frame;   // unmasked
  };
  for (const Case& c :
       {Case{"binary", false, "", ws::FrameBytes(ws::kBinary, "Bob Jones\r", true, false)},
        Case{"text", false, "", ws::FrameBytes(ws::kText, "Bob Jones\r", true, false)},
        Case{"after a masked one", false, ws::FrameBytes(ws::kBinary, "Bo"),
             ws::FrameBytes(ws::kBinary, "b Jones\r", true, false)},
        Case{"long", false, "", ws::FrameBytes(ws::kBinary, std::string(300, 'J') + "\r", true, false)},
        Case{"with the handshake", true, "", ws::FrameBytes(ws::kBinary, "Bob Jones\r", true, false)}}) {
    SCOPED_TRACE(c.what);
    const int fd = ConnectTo(webPort_, "127.0.0.1");
    const std::string request = ws::HandshakeRequest(Host(), PageOrigin(), "/ws", "Sec-WebSocket-Protocol: vorli\r\n");
    ws::SendBytes(fd, c.pipelined ? request + c.frame : request);
    const std::string head = ws::ReadHead(fd);  // with the handshake: closed before its answer, as may be
    if (!c.pipelined) {
      ASSERT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
      Await(fd, "Name: ");
      ws::SendBytes(fd, c.before + c.frame);
    }
    const auto sent = vorli_test::process::Clock::now();
    const ws::Received after = ToClose(fd);
    EXPECT_LT(vorli_test::process::Clock::now() - sent, kPatience / 2) << "the connection ended";
    EXPECT_EQ(after.bytes.find('J'), std::string::npos) << after.bytes;
    EXPECT_EQ(after.bytes.find("Password: "), std::string::npos) << after.bytes;
    EXPECT_NE(LogUpTo("refused: ").find("127.0.0.1"), std::string::npos);
    EXPECT_NE(LogUpTo("\n").find("a WebSocket frame without the client's mask; hung up"), std::string::npos);
    Hang(fd);
  }
  DepositTenAndQuit(caller, "You have 50 minutes left. Goodbye.");
}

// Connections that never ask for anything are capped: 16 open from one address
// (2,000 tried from it, the rest closed at once) and 256 in all. Meanwhile the
// page is served to another address, and a web caller who called before logs
// on and deposits; the descriptors run out nowhere.
TEST_F(WebTest, OpenConnectionsAreCappedPerAddressAndInAll) {
  const MoreDescriptors descriptors(4096);
  rlimit mine{};
  getrlimit(RLIMIT_NOFILE, &mine);
  if (mine.rlim_cur < 2400) GTEST_SKIP() << "the descriptor limit here is " << mine.rlim_cur;
  StartWeb(2, {"--trust-proxy", "127.0.0.5"});
  rlimit listeners{};
  ASSERT_EQ(prlimit(WebListenerPid(), RLIMIT_NOFILE, nullptr, &listeners), 0);
  EXPECT_GE(listeners.rlim_cur, 2400u) << "the web listener has room for more than the caps";
  const int caller = Open("127.0.0.9");
  Await(caller, "Name: ");
  const size_t before = Descriptors(WebListenerPid());

  std::vector<int> flood = QuietConnections(webPort_, "127.0.1.1", 2000);
  EXPECT_NE(LogUpTo("connections open from this address").find("127.0.1.1: refused: 16 connections open"),
            std::string::npos);
  EXPECT_EQ(HungUp(flood, 2000 - 16, std::chrono::seconds(5)), 2000u - 16) << "all but 16 closed";
  EXPECT_EQ(GetPage("127.0.0.2"), "HTTP/1.1 200 OK");
  ws::SendBinary(caller, "Alice Smith\r");
  Await(caller, "Password: ");
  // Once the listener has closed its ends of them, it holds what it held before.
  auto closeAll = [&](const std::vector<int>& fds) {
    for (int fd : fds) close(fd);
    const auto deadline = vorli_test::process::Clock::now() + kPatience;
    while (Descriptors(WebListenerPid()) > before && vorli_test::process::Clock::now() < deadline) usleep(10000);
    ASSERT_EQ(Descriptors(WebListenerPid()), before);
  };
  closeAll(flood);

  // 17 addresses with 16 each: 256 in all are open, and the rest are closed,
  // the page's caller among them; the caller who called before goes on.
  std::vector<int> many;
  for (int address = 1; address <= 17; ++address) {
    const std::vector<int> more = QuietConnections(webPort_, "127.0.2." + std::to_string(address), 16);
    many.insert(many.end(), more.begin(), more.end());
  }
  EXPECT_NE(LogUpTo("connections open; new ones closed").find("refused: 256 connections open"), std::string::npos);
  const size_t room = 256 - 1;  // the caller's WebSocket is one
  EXPECT_EQ(HungUp(many, many.size() - room, std::chrono::seconds(2)), many.size() - room);
  closeAll(many);
  // Behind the trusted proxy every caller has its address: it counts in the total alone.
  const std::vector<int> proxied = QuietConnections(webPort_, "127.0.0.5", 20);
  EXPECT_EQ(HungUp(proxied, 1, std::chrono::milliseconds(500)), 0u);
  for (int fd : proxied) close(fd);
  PasswordToMenu(caller, kAlicePassword);
  DepositTenAndQuit(caller, "You have 50 minutes left. Goodbye.");
  EXPECT_EQ(LogUpTo("door exit code").find("out of descriptors"), std::string::npos);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A caller who trickles a request a byte at a time (one every two seconds) is
// hung up once it has not come whole in 10 s, on a clock ten times as fast
// (faketime's); meanwhile the page is served to another address and a web
// caller logs on and deposits.
TEST_F(WebTest, ARequestNotWholeWithinTenSecondsIsHungUp) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime must come before faketime's";
  if (!std::filesystem::exists(kFakeTime)) GTEST_SKIP() << "no faketime";
  StartFastWeb(2, "10");
  const int trickler = ConnectTo(webPort_, "127.0.0.4");
  const int silent = ConnectTo(webPort_, "127.0.0.6");
  std::atomic<size_t> trickled = 0;
  std::atomic<bool> hungUp = false;
  std::thread slow([&] {
    const std::string request = "GET / HTTP/1.1\r\nHost: " + Host() + "\r\nUser-Agent: " + std::string(200, 's');
    for (char c : request) {  // at most 200 ms a byte, so 40 s at the most on the server's clock
      char byte;
      pollfd p{trickler, POLLIN, 0};
      if (poll(&p, 1, 200) > 0 && recv(trickler, &byte, 1, MSG_DONTWAIT) <= 0) break;
      if (send(trickler, &c, 1, MSG_NOSIGNAL) != 1) break;
      ++trickled;
    }
    char byte;
    pollfd p{trickler, POLLIN, 0};
    hungUp = poll(&p, 1, 0) > 0 && recv(trickler, &byte, 1, MSG_DONTWAIT) <= 0;
  });
  EXPECT_EQ(GetPage("127.0.0.2"), "HTTP/1.1 200 OK");
  const int caller = Open("127.0.0.5");
  LogOnToMenu(caller, "Alice Smith", kAlicePassword);
  DepositTenAndQuit(caller, "You have 50 minutes left. Goodbye.");
  slow.join();
  EXPECT_TRUE(hungUp) << "hung up after " << trickled << " bytes";
  EXPECT_GE(trickled, 3u) << "not before its time";
  EXPECT_LE(trickled, 8u) << "within 10 s of the server's clock (and its next check)";
  EXPECT_EQ(GetPage("127.0.0.4"), "HTTP/1.1 200 OK") << "its address is taken again";
  EXPECT_TRUE(ReadToHangUp(silent)) << "a connection that sent nothing is hung up too";
}

// Killed six times within a minute, the web listener is not started again: serve
// takes no more callers, lets the telnet call in progress end (its caller
// deposits and quits) and exits 1, for systemd to start it again.
TEST_F(WebTest, AWebListenerKilledSixTimesInAMinuteEndsServe) {
  StartWeb(2);
  const int telnet = Connect("127.0.0.2");
  ServeTest::LogOnToMenu(telnet, "Bob Jones", kBobPassword);
  for (size_t kill = 0; kill <= 5; ++kill) {
    const pid_t listener = WebListenerPid();
    ASSERT_GT(listener, 0);
    ASSERT_EQ(::kill(listener, SIGKILL), 0);
    if (kill == 5) break;
    LogUpTo("started again");
    const auto deadline = vorli_test::process::Clock::now() + kPatience;
    while ((WebListenerPid() == listener || WebListenerPid() < 0) && vorli_test::process::Clock::now() < deadline)
      usleep(5000);  // the new one has its own image
  }
  const std::string said = LogUpTo("not started again");
  EXPECT_NE(said.find("the web listener's process ended (killed by signal 9), 6 times within a minute: not "
                      "started again"),
            std::string::npos)
      << said;
  Send(telnet, "d");
  ReadUntil(telnet, "Amount (0 to Quit): ");
  Send(telnet, "10\r");
  ReadUntil(telnet, "Transfer Time");
  Send(telnet, "q");
  const std::optional<std::string> rest = ReadToHangUp(telnet);
  ASSERT_TRUE(rest);
  EXPECT_NE(rest->find(" minutes left. Goodbye."), std::string::npos) << *rest;
  EXPECT_EQ(WaitForServer(), 1);
}

// Three from one address and --max-logons in all, telnet and web log-ons
// together; behind a trusted proxy the caller it names is counted, and an
// X-Forwarded-For from anyone else is ignored.
TEST_F(WebTest, TheLimitsCountTelnetAndWebLogOnsTogether) {
  StartWeb(2, {"--max-logons", "7", "--trust-proxy", "127.0.0.5"});
  ReadUntil(Connect("127.0.0.1"), "Name: ");
  ReadUntil(Connect("127.0.0.1"), "Name: ");
  Await(Open("127.0.0.1"), "Name: ");
  const int fourth = Open("127.0.0.1");
  const ws::Received refused = ToClose(fourth);
  EXPECT_EQ(refused.CloseCode(), kRefused);
  EXPECT_EQ(refused.CloseReason(), "Too many connections from your address. Please call again later.");
  EXPECT_NE(refused.bytes.find("Too many connections from your address."), std::string::npos);
  ReadUntil(Connect("127.0.0.1"), "Too many connections from your address.");

  // The first refusal from an address is logged as it comes, the second is
  // summed up (here at the stop, the minute not being over).
  EXPECT_NE(LogUpTo("from this address").find("127.0.0.1 refused"), std::string::npos);

  // Through the proxy: three callers it names 203.0.113.7, and a fourth is over
  // the cap; an X-Forwarded-For from a peer that is no proxy counts as that peer.
  const std::string forwarded = "X-Forwarded-For: 198.51.100.1, 203.0.113.7\r\n";
  for (int i = 0; i < 3; ++i) Await(Open("127.0.0.5", forwarded), "Name: ");
  const ws::Received overCap = ToClose(Open("127.0.0.5", forwarded));
  EXPECT_EQ(overCap.CloseReason(), "Too many connections from your address. Please call again later.");
  EXPECT_NE(LogUpTo("from this address").find("203.0.113.7 refused"), std::string::npos);
  Await(Open("127.0.0.6", "X-Forwarded-For: 203.0.113.7\r\n"), "Name: ");
  // Seven in log-on now: the next, from anywhere and by either door, is one too many.
  const ws::Received tooMany = ToClose(Open("127.0.0.7"));
  EXPECT_EQ(tooMany.CloseReason(), "Too many callers are logging on. Please call again later.");
  ReadUntil(Connect("127.0.0.8"), "Too many callers are logging on.");
  ASSERT_EQ(StopServer(), 0);
  const std::string rest = LogUpTo("every call has ended; stopped");
  EXPECT_NE(rest.find("refused 1 more from 127.0.0.1 in the last minute (too many in log-on from this address 1)"),
            std::string::npos)
      << rest;
}

// Keys come as binary messages: a text message is dropped, a message over the
// limit is cut to it, a flood is taken at the log-on's pace; the call goes on.
TEST_F(WebTest, TextOversizedAndFloodingMessagesLeaveTheCallGoing) {
  StartWeb(2);
  const int fd = Open();
  Await(fd, "Name: ");
  ws::SendFrame(fd, ws::kText, "Bob Jones\r");
  ws::SendBinary(fd, "Alice Smith" + std::string(kMostMessage * 2, 'z') + "\r");
  ws::SendBinary(fd, std::string(19, '\x7f'));  // the name held 30 characters: 19 z's go again
  for (int i = 0; i < 512; ++i) ws::SendBinary(fd, std::string(256, '\x7f'));  // 128 KiB of erasing past the start
  ws::SendBinary(fd, "Alice Smith\r");
  const ws::Received echoed = Await(fd, "Password: ");
  EXPECT_EQ(echoed.bytes.find("Bob"), std::string::npos) << "the text message reached nobody";
  EXPECT_NE(echoed.bytes.find("Alice Smith" + std::string(19, 'z')), std::string::npos) << echoed.bytes;
  PasswordToMenu(fd, kAlicePassword);
  ws::SendBinary(fd, "q");
  const ws::Received rest = ToClose(fd);
  EXPECT_NE(rest.bytes.find("You have 60 minutes left. Goodbye."), std::string::npos) << rest.bytes;
  EXPECT_EQ(rest.CloseCode(), 1000);
  const std::string log = LogUpTo("door exit code");
  EXPECT_NE(log.find("a text message from the page dropped"), std::string::npos) << log;
  EXPECT_NE(log.find("a message over 4096 bytes"), std::string::npos) << log;
}

// The page closes mid-call: the door ends at its key wait as for a dropped
// line, and the node and the name are free again for the next call.
TEST_F(WebTest, ADroppedWebSocketEndsTheDoorAsADroppedCarrier) {
  StartWeb(1);
  const int fd = Open();
  LogOnToMenu(fd, "Alice Smith", kAlicePassword);
  Hang(fd);
  std::string said = LogUpTo("door exit code");
  said += LogUpTo("\n");  // after it, in this order
  EXPECT_NE(said.find("Alice Smith (user 1): door exit code 0\n"), std::string::npos) << said;
  // Once the call's process has said goodbye and gone, its node is free.
  const auto deadline = vorli_test::process::Clock::now() + kPatience;
  while (vorli_test::process::ChildrenOf(server_).size() > 1 && vorli_test::process::Clock::now() < deadline)
    usleep(10000);
  const int telnet = Connect();
  vorli_test::ServeTest::LogOnToMenu(telnet, "Alice Smith", kAlicePassword);
}

// A web caller signs up through the telnet caller's dialogue (each key a message
// of its own, as the page sends them) and banks minutes in the door as the new user.
TEST_F(WebTest, AWebCallerSignsUpAndBanksMinutesAsTheNewUser) {
  std::ofstream(bbs_ / "DATA" / "vorli-node.levels") << sample::SampleLevels() + "new 10\n";
  StartWeb(1);
  const int fd = Open();
  auto type = [fd](const std::string& keys) {
    for (char key : keys) ws::SendBinary(fd, std::string(1, key));
  };
  Await(fd, "Name: ");
  type("Dave Brown\r");
  Await(fd, "Password: ");
  type("dave's new one\r");
  Await(fd, "Sign up as Dave Brown (Y/N)? ");
  type("Y");
  Await(fd, "Password again: ");
  type("dave's new one\r");
  const ws::Received welcome = Await(fd, "ANSI graphics (Y/N)? ");
  EXPECT_NE(welcome.bytes.find("Welcome, Dave Brown: you are user 5.\r\n"), std::string::npos) << welcome.bytes;
  type("Y");
  Await(fd, "RIPscrip graphics (Y/N)? ");
  type("N");
  Await(fd, "Transfer Time");
  type("d");
  Await(fd, "Amount (0 to Quit): ");
  type("5\r");
  Await(fd, "Transfer Time");
  type("q");
  const ws::Received rest = ToClose(fd);
  EXPECT_NE(rest.bytes.find("You have 55 minutes left. Goodbye."), std::string::npos) << rest.bytes;
  const node::host::UserEntry dave = node::host::ReadCaller(bbs_ / "DATA" / "USER.SL2", 5);
  EXPECT_EQ(dave.name, "Dave Brown");
  EXPECT_EQ(dave.timeLeft, 55);
  EXPECT_NE(LogUpTo("signed up: Dave Brown (user 5)").find("signed up: Dave Brown (user 5)"), std::string::npos);
}

// A visit that leaves in the log-on is one line of the log, as a telnet caller's
// is; a web log-on says that it came over the web, as SSH ones say "over SSH".
TEST_F(WebTest, AVisitThatWentAwayIsOneLineAndAWebLogOnSaysSo) {
  StartWeb(1);
  const int visit = Open("127.0.0.7");
  Await(visit, "Name: ");
  Hang(visit);
  const int caller = Open("127.0.0.8");
  LogOnToMenu(caller, "Alice Smith", kAlicePassword);
  Hang(caller);
  std::string log = LogUpTo("door exit code");
  log += LogUpTo("\n");
  ASSERT_EQ(StopServer(), 0);
  log += LogUpTo("stopped");
  std::istringstream lines(log);
  std::vector<std::string> ofVisit;
  for (std::string line; std::getline(lines, line);)
    if (line.find("127.0.0.7") != std::string::npos) ofVisit.push_back(line);
  ASSERT_EQ(ofVisit.size(), 1u) << log;
  EXPECT_NE(ofVisit[0].find("127.0.0.7: hung up in the log-on"), std::string::npos) << ofVisit[0];
  EXPECT_NE(log.find("Alice Smith (user 1) from 127.0.0.8 logged on over the web\n"), std::string::npos) << log;
}

// SIGTERM: a web caller in log-on is told and closed, a web call in the door
// runs to its end, no new WebSocket is taken, then the server exits 0.
TEST_F(WebTest, SigtermDrainsWebCallsAsTelnetCalls) {
  StartWeb(2);
  const int alice = Open();
  LogOnToMenu(alice, "Alice Smith", kAlicePassword);
  const int waiting = Open();
  Await(waiting, "Name: ");
  kill(server_, SIGTERM);
  const ws::Received told = ToClose(waiting);
  EXPECT_NE(told.bytes.find("The BBS is shutting down. Please call again later."), std::string::npos) << told.bytes;
  LogUpTo("no more callers taken");
  const int late = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(webPort_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(connect(late, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the web listener is closed";
  close(late);
  ws::SendBinary(alice, "q");
  const ws::Received rest = ToClose(alice);
  EXPECT_NE(rest.bytes.find("You have 60 minutes left. Goodbye."), std::string::npos) << rest.bytes;
  EXPECT_EQ(WaitForServer(), 0);
}

}  // namespace
