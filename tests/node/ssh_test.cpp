// Callers over SSH: a libssh client against `vorli-node serve --listen-ssh` on
// 127.0.0.1, through the log-on and the door; refused passwords; the host key.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "node/host/bbs_records.h"
#include "node/host/ssh_call.h"
#include "node/terminal.h"
#include "serve_fixture.h"

namespace {

using vorli_test::kAlicePassword;
using vorli_test::process::Clock;

// A caller's SSH client and its terminal: what arrives is rendered, a cursor
// position request answered as the terminal would.
class SshCaller {
 public:
  // `receiveBuffer` > 0: the connection made here with that receive buffer (a
  // small window, soon full when the caller stops reading).
  SshCaller(uint16_t port, const std::string& user, const char* from = "127.0.0.1", int receiveBuffer = 0)
      : session_(ssh_new()) {
    const unsigned int portNumber = port;
    long timeout = 20;
    int noConfig = 0;
    ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session_, SSH_OPTIONS_PORT, &portNumber);
    ssh_options_set(session_, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(session_, SSH_OPTIONS_BINDADDR, from);
    if (receiveBuffer > 0) {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      sockaddr_in server{};
      server.sin_family = AF_INET;
      server.sin_port = htons(port);
      server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
          connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
        return;
      ssh_options_set(session_, SSH_OPTIONS_FD, &fd_);
    }
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
    connected_ = ssh_connect(session_) == SSH_OK;
  }
  ~SshCaller() {
    if (channel_ != nullptr) ssh_channel_free(channel_);
    ssh_disconnect(session_);
    ssh_free(session_);
  }
  SshCaller(const SshCaller&) = delete;
  SshCaller& operator=(const SshCaller&) = delete;

  bool Connected() const { return connected_; }
  int Password(const std::string& password) { return ssh_userauth_password(session_, nullptr, password.c_str()); }
  int Interactive(const std::string& password) {
    int answer = ssh_userauth_kbdint(session_, nullptr, nullptr);
    while (answer == SSH_AUTH_INFO) {
      for (int i = 0; i < ssh_userauth_kbdint_getnprompts(session_); ++i)
        ssh_userauth_kbdint_setanswer(session_, static_cast<unsigned>(i), password.c_str());
      answer = ssh_userauth_kbdint(session_, nullptr, nullptr);
    }
    return answer;
  }
  // The banner the server sent in the log-on; empty when none.
  std::string Banner() {
    char* banner = ssh_get_issue_banner(session_);
    const std::string text = banner != nullptr ? banner : "";
    ssh_string_free_char(banner);
    return text;
  }
  // The server's key as the client saw it, "SHA256:...".
  std::string ServerFingerprint() {
    ssh_key key = nullptr;
    unsigned char* hash = nullptr;
    size_t length = 0;
    std::string text;
    if (ssh_get_server_publickey(session_, &key) == SSH_OK &&
        ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
      char* printed = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
      text = printed;
      ssh_string_free_char(printed);
      ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return text;
  }
  // A session channel and nothing asked on it yet.
  ssh_channel OpenChannel() {
    channel_ = ssh_channel_new(session_);
    return ssh_channel_open_session(channel_) == SSH_OK ? channel_ : nullptr;
  }
  bool OpenShell(const char* terminalType) {
    channel_ = ssh_channel_new(session_);
    return ssh_channel_open_session(channel_) == SSH_OK &&
           ssh_channel_request_pty_size(channel_, terminalType, 80, 25) == SSH_OK &&
           ssh_channel_request_shell(channel_) == SSH_OK;
  }
  void Type(const std::string& keys) {
    ASSERT_GT(ssh_channel_write(channel_, keys.data(), static_cast<uint32_t>(keys.size())), 0);
  }
  // From here on the client writes without waiting, and so reads nothing at all
  // (a blocking write would read what came while it waits).
  void StopReading() { ssh_set_blocking(session_, 0); }
  // A key sent without waiting; false when it did not go now.
  bool TypeNow(const std::string& key) {
    return ssh_channel_write(channel_, key.data(), static_cast<uint32_t>(key.size())) == static_cast<int>(key.size());
  }
  // The caller hangs up: the TCP connection ends, with no SSH goodbye.
  void HangUp() {
    if (fd_ < 0) fd_ = ssh_get_fd(session_);
    shutdown(fd_, SHUT_RDWR);
  }
  // Reads until `wanted` has come (since the last mark); false at the end or after the patience.
  bool Expect(const std::string& wanted) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (received_.find(wanted, mark_) == std::string::npos) {
      if (Clock::now() > deadline || !ReadSome()) {
        ADD_FAILURE() << "waited for \"" << wanted << "\", got: " << received_.substr(mark_);
        return false;
      }
    }
    mark_ = received_.find(wanted, mark_) + wanted.size();
    return true;
  }
  bool ExpectOnScreen(const std::string& wanted) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      for (int row = 0; row < pc::kScreenRows; ++row)
        if (screen_.RowText(row).find(wanted) != std::string::npos) return true;
      if (Clock::now() > deadline || !ReadSome()) {
        ADD_FAILURE() << "waited for \"" << wanted << "\" on the screen";
        return false;
      }
    }
  }
  // Everything until the server closes the channel.
  std::string ReadToEnd() {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && ReadSome()) {}
    return received_.substr(mark_);
  }
  const node::Terminal& Screen() const { return screen_; }
  // The exit status the server sent on the channel; -1 when it sent none.
  int ExitStatus() { return ssh_channel_get_exit_status(channel_); }

 private:
  bool ReadSome() {
    char buffer[4096];
    const int n = ssh_channel_read_timeout(channel_, buffer, sizeof buffer, 0, 500);
    if (n == SSH_ERROR || (n == 0 && ssh_channel_is_eof(channel_))) return false;
    const std::string_view got(buffer, static_cast<size_t>(n));
    received_.append(got);
    screen_.Feed(got);
    if (got.find("\x1B[6n") != std::string_view::npos) {
      const pc::Position at = screen_.Cursor();
      Type("\x1B[" + std::to_string(at.row + 1) + ";" + std::to_string(at.col + 1) + "R");
    }
    return true;
  }

  ssh_session session_;
  int fd_ = -1;  // the connection, when made here
  ssh_channel channel_ = nullptr;
  bool connected_ = false;
  std::string received_;
  size_t mark_ = 0;
  node::Terminal screen_{node::Charset::kUtf8};
};

class SshTest : public vorli_test::ServeTest {
 protected:
  void StartWithSsh(int nodes, std::vector<std::string> extra = {},
                    const std::filesystem::path& program = vorli_test::process::HostProgram(),
                    const std::vector<std::string>& environment = {}) {
    extra.insert(extra.begin(), {"--listen-ssh", "127.0.0.1:0"});
    StartServer(nodes, extra, program, environment);
    opening_ = LogUpTo(", host key ");
    std::string line = opening_ + LogUpTo("\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex("SSH on 127\\.0\\.0\\.1:([0-9]+), host key (SHA256:\\S+)")))
        << line;
    sshPort_ = static_cast<uint16_t>(std::stoi(m[1]));
    fingerprint_ = m[2];
  }
  std::filesystem::path KeyFile() const { return bbs_ / node::host::kSshHostKeyName; }

  uint16_t sshPort_ = 0;
  std::string fingerprint_;
  std::string opening_;  // the log after the telnet listener's line, up to the SSH one's host key
};

// Alice logs on with her password as the SSH user "Alice Smith" (not asked her
// name again), from a UTF-8 terminal, deposits 10 minutes while the server
// drains, and quits; the BBS's files hold the new time and the account.
TEST_F(SshTest, ACallerOverSshDepositsAndTheFilesHoldIt) {
  StartWithSsh(2);
  SshCaller caller(sshPort_, "Alice Smith");
  ASSERT_TRUE(caller.Connected());
  EXPECT_EQ(caller.ServerFingerprint(), fingerprint_) << "the key the server logged";
  ASSERT_EQ(caller.Password(kAlicePassword), SSH_AUTH_SUCCESS);
  ASSERT_TRUE(caller.OpenShell("xterm-256color"));
  ASSERT_TRUE(caller.Expect("ANSI graphics (Y/N)? "));
  caller.Type("Y");
  ASSERT_TRUE(caller.Expect("RIPscrip graphics (Y/N)? "));
  caller.Type("N\r");  // the Enter after the key does no harm
  ASSERT_TRUE(caller.ExpectOnScreen("Transfer Time"));
  ASSERT_TRUE(caller.ExpectOnScreen(std::string(13, '\xC4') + ">")) << "the frames' lines as UTF-8";
  const std::string logOn = LogUpTo("from 127.0.0.1 logged on");
  EXPECT_EQ(LogUpTo("\n"), " over SSH\n") << "the node's line says how the caller came";
  EXPECT_NE(logOn.find("Alice Smith (user 1) logged on over SSH, terminal type xterm-256color, 80x25"),
            std::string::npos)
      << logOn;
  EXPECT_NE(logOn.find("terminal type xterm-256color, the probe says utf8"), std::string::npos) << logOn;
  // The server is asked to stop: the call in the door goes on to its end.
  kill(server_, SIGTERM);
  EXPECT_NE(LogUpTo("left to end").find("1 call in the door left to end"), std::string::npos);
  caller.Type("d");
  ASSERT_TRUE(caller.ExpectOnScreen("Amount (0 to Quit):"));
  caller.Type("10\r");
  ASSERT_TRUE(caller.ExpectOnScreen("Please choose a function:"));
  caller.Type("q");
  EXPECT_NE(caller.ReadToEnd().find("You have 50 minutes left. Goodbye."), std::string::npos);
  EXPECT_EQ(caller.ExitStatus(), 0) << "the channel's exit status after a goodbye (OpenSSH's ssh exits with it)";
  EXPECT_EQ(WaitForServer(), 0) << "stopped once the call ended";
  EXPECT_EQ(node::host::ReadCaller(bbs_ / "DATA" / "USER.SL2", 1).timeLeft, 50);
  const std::string accounts = vorli_test::process::Slurp(bbs_ / "DOOR" / "VORLI.DAT");
  ASSERT_GE(accounts.size(), 28u);
  EXPECT_EQ(accounts.substr(26, 2), std::string("\x0A\x00", 2)) << "balance 10";
}

// An SSH caller who makes no user-authentication request within 10 s of the
// host's time (the server under faketime, its clock ten times as fast) is hung
// up as a telnet caller who gives no name; Bob, who authenticates at once,
// deposits meanwhile.
TEST_F(SshTest, NoUserAuthenticationWithinTheNamesDeadlineEndsTheConnection) {
  const std::vector<std::string> faster = vorli_test::process::TenTimesFasterClock();
  if (faster.empty()) GTEST_SKIP() << "faketime is not installed";
  StartWithSsh(2, {}, vorli_test::process::DatedHostProgram(), faster);
  SshCaller silent(sshPort_, "Alice Smith", "127.0.0.2");
  ASSERT_TRUE(silent.Connected());
  SshCaller bob(sshPort_, "Bob Jones");
  ASSERT_TRUE(bob.Connected());
  ASSERT_EQ(bob.Password(vorli_test::kBobPassword), SSH_AUTH_SUCCESS);
  ASSERT_TRUE(bob.OpenShell("xterm-256color"));
  ASSERT_TRUE(bob.Expect("ANSI graphics (Y/N)? "));
  bob.Type("Y");
  ASSERT_TRUE(bob.Expect("RIPscrip graphics (Y/N)? "));
  bob.Type("N\r");
  ASSERT_TRUE(bob.ExpectOnScreen("Transfer Time"));
  const std::string upTo = LogUpTo("127.0.0.2: no name within 10 s; hung up");
  EXPECT_NE(upTo.find("no name within 10 s"), std::string::npos) << upTo;
  EXPECT_NE(silent.Password(kAlicePassword), SSH_AUTH_SUCCESS) << "the connection is gone";
  bob.Type("d");
  ASSERT_TRUE(bob.ExpectOnScreen("Amount (0 to Quit):"));
  bob.Type("1\r");
  ASSERT_TRUE(bob.ExpectOnScreen("Please choose a function:"));
  bob.Type("q");
  EXPECT_NE(bob.ReadToEnd().find(" minutes left. Goodbye."), std::string::npos);
}

// The SSH log-on processes below the server (each holds its caller's connection).
std::vector<pid_t> SshLogons(pid_t server) {
  std::vector<pid_t> found;
  for (pid_t pid : vorli_test::process::ChildrenOf(server))
    if (vorli_test::process::Slurp("/proc/" + std::to_string(pid) + "/cmdline").find(std::string("\0ssh\0", 5)) !=
        std::string::npos)
      found.push_back(pid);
  return found;
}

class SshStallTest : public SshTest {
 protected:
  // Bob deposits `minutes` over telnet and is back at the menu.
  void Deposit(int fd, int minutes) {
    Send(fd, "d");
    ReadUntil(fd, "Amount (0 to Quit): ");
    Send(fd, std::to_string(minutes) + "\r");
    ReadUntil(fd, "Transfer Time");
  }

  // Alice, a RIPscrip caller over SSH with a small receive window, types keys that
  // make the door draw a whole screen each and stops reading; then hangs up, or
  // not. Either way her door ends as at a dropped line, the SSH log-on's process
  // that held her connection ends, her files are whole, and she can call again
  // and deposit; Bob deposits on the other node while she stalls and after.
  void StopReading(bool hangUp) {
    StartWithSsh(2, {"--write-timeout", hangUp ? "600" : "1"});
    const int bob = Connect("127.0.0.2");
    LogOnToMenu(bob, "Bob Jones", vorli_test::kBobPassword);
    {
      SshCaller alice(sshPort_, "Alice Smith", "127.0.0.1", 2048);
      ASSERT_TRUE(alice.Connected());
      ASSERT_EQ(alice.Password(kAlicePassword), SSH_AUTH_SUCCESS);
      ASSERT_TRUE(alice.OpenShell("ansi"));
      ASSERT_TRUE(alice.Expect("ANSI graphics (Y/N)? "));
      alice.Type("Y");
      ASSERT_TRUE(alice.Expect("RIPscrip graphics (Y/N)? "));
      alice.Type("Y");
      ASSERT_TRUE(alice.Expect("Please choose a function:"));
      // Typed, a key a millisecond, until the door has ended or she hangs up.
      alice.StopReading();
      std::atomic<bool> stop = false;
      int typed = 0;
      std::thread typist([&] {
        const char* keys[] = {"d", "0\r"};
        while (!stop) {
          if (alice.TypeNow(keys[typed % 2])) ++typed;
          usleep(1000);
        }
      });
      const auto stalled = Clock::now();
      Deposit(bob, 5);
      if (hangUp) {
        usleep(1'500'000);  // the door draws on, long enough to fill every buffer on the way
        stop = true;
        typist.join();
        alice.HangUp();
      }
      const auto from = hangUp ? Clock::now() : stalled;  // the hang-up, or when she stopped reading
      std::string ended = LogUpTo("Alice Smith (user 1): door exit code");
      ended += LogUpTo("\n");
      EXPECT_NE(ended.find("Alice Smith (user 1): door exit code 0\n"), std::string::npos) << ended;
      const auto doorEnded = Clock::now();
      if (!hangUp) {
        stop = true;
        typist.join();
      }
      while (!SshLogons(server_).empty() && Clock::now() < doorEnded + kPatience) usleep(20000);
      EXPECT_TRUE(SshLogons(server_).empty()) << "the SSH log-on's process still holds the stalled connection";
      std::cout << "[ figures  ] an SSH caller who stops reading" << (hangUp ? " and hangs up" : " (write timeout 1 s)")
                << ": the door ended " << std::chrono::duration<double>(doorEnded - from).count() << " s after "
                << (hangUp ? "the hang-up" : "she stopped reading") << ", the connection's process "
                << std::chrono::duration<double>(Clock::now() - from).count() << " s after; " << typed
                << " keys typed\n";
    }
    EXPECT_EQ(node::host::ReadCaller(bbs_ / "DATA" / "USER.SL2", 1).timeLeft, 60);
    for (const char* journal : {"VORL0001.JNL", "VORL0002.JNL"})
      EXPECT_FALSE(std::filesystem::exists(bbs_ / "DOOR" / journal)) << "no transaction left half written";
    SshCaller again(sshPort_, "Alice Smith");
    ASSERT_TRUE(again.Connected());
    ASSERT_EQ(again.Password(kAlicePassword), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(again.OpenShell("ansi"));
    ASSERT_TRUE(again.Expect("ANSI graphics (Y/N)? "));
    again.Type("YN");
    ASSERT_TRUE(again.ExpectOnScreen("Transfer Time")) << "the node is free: no \"already on node\"";
    again.Type("d");
    ASSERT_TRUE(again.ExpectOnScreen("Amount (0 to Quit):"));
    again.Type("10\r");
    ASSERT_TRUE(again.ExpectOnScreen("Please choose a function:"));
    again.Type("q");
    EXPECT_NE(again.ReadToEnd().find("You have 50 minutes left. Goodbye."), std::string::npos);
    Deposit(bob, 5);
    Send(bob, "q");
    const std::optional<std::string> rest = ReadToHangUp(bob);
    ASSERT_TRUE(rest);
    EXPECT_NE(rest->find("You have 80 minutes left. Goodbye."), std::string::npos) << *rest;
    EXPECT_EQ(node::host::ReadCaller(bbs_ / "DATA" / "USER.SL2", 1).timeLeft, 50);
    EXPECT_EQ(node::host::ReadCaller(bbs_ / "DATA" / "USER.SL2", 2).timeLeft, 80);
  }
};

TEST_F(SshStallTest, ACallerWhoStopsReadingAndHangsUpEndsTheDoorAtOnce) { StopReading(true); }
TEST_F(SshStallTest, ACallerWhoStopsReadingIsHungUpWithinTheWriteTimeout) { StopReading(false); }

// What a caller may ask for after a right password that this door does not
// offer (a command, a subsystem such as sftp), and the ways of leaving before a
// shell: each ends the log-on with a line in the log, never silently; an
// environment variable is declined and the call goes on. Bob logs on before and
// deposits while it goes on and after.
TEST_F(SshTest, EveryRequestThatEndsAnSshLogOnLeavesALine) {
  struct Case {
    const char* from;
    std::function<void(SshCaller&)> ask;  // on an authenticated connection
    const char* logged;
  };
  const Case cases[] = {
      {"127.0.0.31",
       [](SshCaller& c) {
         ssh_channel channel = c.OpenChannel();
         ASSERT_NE(channel, nullptr);
         EXPECT_NE(ssh_channel_request_exec(channel, "cat /etc/passwd"), SSH_OK);
       },
       "127.0.0.31: Alice Smith (user 1) asked to run a command over SSH; hung up\n"},
      {"127.0.0.32",
       [](SshCaller& c) {
         ssh_channel channel = c.OpenChannel();
         ASSERT_NE(channel, nullptr);
         ASSERT_EQ(ssh_channel_request_pty_size(channel, "xterm", 80, 25), SSH_OK);
         EXPECT_NE(ssh_channel_request_subsystem(channel, "sftp"), SSH_OK);
       },
       "127.0.0.32: Alice Smith (user 1) asked for the SSH subsystem sftp; hung up\n"},
      {"127.0.0.33",
       [](SshCaller& c) {
         ssh_channel channel = c.OpenChannel();
         ASSERT_NE(channel, nullptr);
         EXPECT_NE(ssh_channel_request_env(channel, "LD_PRELOAD", "/tmp/evil.so"), SSH_OK);
         ssh_channel_close(channel);
       },
       "127.0.0.33: Alice Smith (user 1) closed the SSH channel before a shell; hung up\n"},
      {"127.0.0.34", [](SshCaller&) {}, "127.0.0.34: Alice Smith (user 1) hung up in the SSH log-on\n"},
      {"127.0.0.35",
       [](SshCaller& c) {
         ssh_channel channel = c.OpenChannel();
         ASSERT_NE(channel, nullptr);
         EXPECT_NE(ssh_channel_request_env(channel, "LANG", "C.UTF-8"), SSH_OK) << "declined";
         ASSERT_EQ(ssh_channel_request_shell(channel), SSH_OK) << "a shell without a terminal";
         ASSERT_TRUE(c.Expect("ANSI graphics (Y/N)? "));
       },
       "127.0.0.35: Alice Smith (user 1) logged on over SSH, terminal type none, 0x0\n"},
  };
  StartWithSsh(2);
  const int bob = Connect("127.0.0.2");
  LogOnToMenu(bob, "Bob Jones", vorli_test::kBobPassword);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    {
      SshCaller alice(sshPort_, "Alice Smith", c.from);
      ASSERT_TRUE(alice.Connected());
      ASSERT_EQ(alice.Password(kAlicePassword), SSH_AUTH_SUCCESS);
      c.ask(alice);
    }  // and hangs up
    const std::string log = LogUpTo(c.logged);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    const auto until = Clock::now() + kPatience;
    while (!SshLogons(server_).empty() && Clock::now() < until) usleep(20000);
    EXPECT_TRUE(SshLogons(server_).empty()) << "the log-on has ended";
    Send(bob, "d");
    ReadUntil(bob, "Amount (0 to Quit): ");
    Send(bob, "1\r");
    ReadUntil(bob, "Transfer Time");
  }
  // Alice, whose log-ons ended so, still gets her call.
  SshCaller alice(sshPort_, "Alice Smith");
  ASSERT_TRUE(alice.Connected());
  ASSERT_EQ(alice.Password(kAlicePassword), SSH_AUTH_SUCCESS);
  ASSERT_TRUE(alice.OpenShell("ansi"));
  ASSERT_TRUE(alice.Expect("ANSI graphics (Y/N)? "));
  alice.Type("YN");
  ASSERT_TRUE(alice.ExpectOnScreen("Transfer Time"));
  alice.Type("q");
  EXPECT_NE(alice.ReadToEnd().find("You have 60 minutes left. Goodbye."), std::string::npos);
  Send(bob, "q");
  const std::optional<std::string> rest = ReadToHangUp(bob);
  ASSERT_TRUE(rest);
  EXPECT_NE(rest->find("You have 85 minutes left. Goodbye."), std::string::npos) << *rest;
}

struct RefusalCase {
  const char* user;
  const char* password;
  bool interactive;
};

// A wrong password, an unknown name and a name without a password are refused
// alike, by either method; the third failure ends the connection; the log never
// holds a password.
TEST_F(SshTest, WrongPasswordsAreRefusedAndTheThirdEndsTheConnection) {
  StartWithSsh(2, {"--max-logons", "16"});  // the refused ones' processes may still be ending
  const RefusalCase cases[] = {
      {"Alice Smith", "alice-pa55 word", false}, {"Nobody", kAlicePassword, true}, {"Carol White", "anything", false}};
  SshCaller caller(sshPort_, "Alice Smith");
  ASSERT_TRUE(caller.Connected());
  int from = 1;
  for (const RefusalCase& c : cases) {
    SshCaller one(sshPort_, c.user, ("127.0.0." + std::to_string(++from)).c_str());
    ASSERT_TRUE(one.Connected());
    EXPECT_EQ(c.interactive ? one.Interactive(c.password) : one.Password(c.password), SSH_AUTH_DENIED) << c.user;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(caller.Password("wrong"), SSH_AUTH_DENIED);
  EXPECT_NE(caller.Password(kAlicePassword), SSH_AUTH_SUCCESS) << "no fourth try, right or wrong";
  const std::string log = LogUpTo("three failed log-ons");
  for (const char* wanted : {"failed password for Alice Smith (user 1) over SSH from 127.0.0.2\n",
                             "failed password for (unknown name) over SSH from 127.0.0.3\n",
                             "failed password for Carol White (user 3) (no password set) over SSH from 127.0.0.4\n"})
    EXPECT_NE(log.find(wanted), std::string::npos) << wanted << "\n" << log;
  for (const RefusalCase& c : cases) EXPECT_EQ(log.find(c.password), std::string::npos);
  // Keyboard-interactive with the right password lets Alice in.
  SshCaller right(sshPort_, "Alice Smith", "127.0.0.9");
  ASSERT_TRUE(right.Connected());
  EXPECT_EQ(right.Interactive(kAlicePassword), SSH_AUTH_SUCCESS);
}

// With sign-up on, a name that is no user's is refused as a wrong password is and
// then told in one line (a banner) where new callers sign up; a user's name in any
// case is not, nor is anyone while sign-up is off. Alice still gets in.
TEST_F(SshTest, AnUnknownNameIsToldWhereToSignUpWhenSignUpIsOn) {
  struct Case {
    const char* user;
    const char* password;
    bool signUpOn;
    bool told;
  };
  const Case cases[] = {{"Dave Brown", "dave's new one", false, false},
                        {"Dave Brown", "dave's new one", true, true},
                        {"aLiCe SMITH", "not alice's", true, false}};
  int from = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + std::string(c.signUpOn ? ", sign-up on" : ", sign-up off"));
    std::ofstream(bbs_ / "DATA" / "vorli-node.levels") << sample::SampleLevels() + (c.signUpOn ? "new 10\n" : "");
    StartWithSsh(2);
    SshCaller one(sshPort_, c.user, ("127.0.0." + std::to_string(++from)).c_str());
    ASSERT_TRUE(one.Connected());
    EXPECT_EQ(one.Password(c.password), SSH_AUTH_DENIED);
    EXPECT_EQ(one.Banner(),
              c.told ? "No user has that name: new callers sign up by telnet or on the web page.\r\n" : "");
    SshCaller alice(sshPort_, "Alice Smith", "127.0.0.9");
    ASSERT_TRUE(alice.Connected());
    EXPECT_EQ(alice.Password(kAlicePassword), SSH_AUTH_SUCCESS);
    EXPECT_EQ(alice.Banner(), "");
    EXPECT_EQ(StopServer(), 0);
  }
  EXPECT_EQ(node::host::ReadCallers(bbs_ / "DATA" / "USER.SL2").size(), 4u);
}

// The host key is made on the first start, for its owner's eyes only, and kept;
// a key others may read keeps the server from starting.
TEST_F(SshTest, TheHostKeyIsMadeOnceAndReadableByItsOwnerOnly) {
  StartWithSsh(1);
  struct stat st {};
  ASSERT_EQ(stat(KeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string first = fingerprint_;
  EXPECT_NE(opening_.find("made the SSH host key"), std::string::npos)
      << "before the SSH listener's line: " << opening_;
  ASSERT_EQ(StopServer(), 0);
  StartWithSsh(1);
  EXPECT_EQ(fingerprint_, first) << "the same key on the next start";
  EXPECT_EQ(opening_.find("made the SSH host key"), std::string::npos) << opening_;
  ASSERT_EQ(StopServer(), 0);
  chmod(KeyFile().c_str(), 0644);
  int log = -1;
  server_ = vorli_test::process::StartServe(bbs_, 1, log, {"--listen-ssh", "127.0.0.1:0"});
  const std::string said = vorli_test::process::ReadUpTo(log, "\n", kPatience);
  close(log);
  EXPECT_EQ(WaitForServer(), 1);
  EXPECT_NE(said.find("may be read by others"), std::string::npos) << said;
}

// One set of nodes for both listeners: a caller on a node through telnet is
// refused over SSH, and log-ons of both count against one address's cap.
TEST_F(SshTest, TelnetAndSshShareTheNodesAndTheLimits) {
  StartWithSsh(2);
  const int telnet = Connect();
  LogOnToMenu(telnet, "Alice Smith", kAlicePassword);
  {
    SshCaller again(sshPort_, "Alice Smith");
    ASSERT_TRUE(again.Connected());
    ASSERT_EQ(again.Password(kAlicePassword), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(again.OpenShell("ansi"));
    const std::string told = again.ReadToEnd();
    EXPECT_NE(told.find("You are already on node 1."), std::string::npos) << told;
    EXPECT_EQ(told.find("ANSI graphics"), std::string::npos) << "told before the questions: " << told;
  }
  for (int i = 0; i < 3; ++i) ReadUntil(Connect("127.0.0.7"), "Name: ");
  SshCaller fourth(sshPort_, "Bob Jones", "127.0.0.7");
  EXPECT_FALSE(fourth.Connected()) << "a fourth log-on from one address";
  EXPECT_NE(LogUpTo("too many in log-on from this address").find("127.0.0.7 refused"), std::string::npos);
}

// Clients whose banner (or a line before it) is full of escape sequences: the
// line the log gives each failed key exchange quotes the banner escaped, so that
// no byte of it reaches a terminal that shows the log. Bob logs on before and
// deposits while it goes on and after.
TEST_F(SshTest, AnSshBannerFullOfEscapesLeavesNoControlInTheLog) {
  struct Case {
    const char* from;
    const char* sent;
    const char* logged;  // what the log quotes of it
  };
  const Case cases[] = {
      {"127.0.0.21",
       "SSH-2.0-evil\x1B[2J\x1B]0;owned\x07\x1B[8m\r\n\x1B[2J\x9B"
       "2J garbage\r\n",
       "(client SSH-2.0-evil\\x1b[2J\\x1b]0;owned\\x07\\x1b[8m)"},
      {"127.0.0.22",
       "SSH-1.5-evil\x1B[2J\x1B]0;owned\x07\x1B[8m\xC2\x9B"
       "2J\r\n",
       "(client SSH-1.5-evil\\x1b[2J\\x1b]0;owned\\x07\\x1b[8m\\u009b2J)"},
      {"127.0.0.23", "pre \x1B[2J\x1B]0;owned\x07\r\nSSH-2.0-x\x1B[8m\r\n", "(client pre \\x1b[2J\\x1b]0;owned\\x07)"},
  };
  StartWithSsh(2);
  const int bob = Connect("127.0.0.2");
  LogOnToMenu(bob, "Bob Jones", vorli_test::kBobPassword);
  for (const Case& c : cases) {
    const int fd = ConnectTo(sshPort_, c.from);
    Send(fd, c.sent);
    EXPECT_TRUE(ReadToHangUp(fd)) << c.from;
    Hang(fd);
    Send(bob, "d");
    ReadUntil(bob, "Amount (0 to Quit): ");
    Send(bob, "1\r");
    ReadUntil(bob, "Transfer Time");
  }
  Send(bob, "q");
  const std::optional<std::string> rest = ReadToHangUp(bob);
  ASSERT_TRUE(rest);
  EXPECT_NE(rest->find("You have 87 minutes left. Goodbye."), std::string::npos) << *rest;
  std::string log = LogUpTo("Bob Jones (user 2): door exit code");
  log += LogUpTo("\n");
  for (const Case& c : cases)
    EXPECT_NE(log.find(std::string(c.from) + " refused: SSH key exchange failed: "), std::string::npos) << log;
  for (const Case& c : cases) EXPECT_NE(log.find(c.logged), std::string::npos) << c.logged << " in " << log;
  for (size_t i = 0; i < log.size(); ++i) {
    const auto c = static_cast<unsigned char>(log[i]);
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "byte " << int{c} << " in " << log;
    if (c == 0xC2 && i + 1 < log.size()) {
      const auto next = static_cast<unsigned char>(log[i + 1]);
      EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << "a C1 control in " << log;
    }
  }
}

// A flood of failed SSH handshakes from four addresses (a line that is no
// banner, a banner and then garbage), each address's connections over its cap in
// log-on among them, and one key exchange that stalls: the log grows by one line
// per address (the rest summed up when the minute ends or the server stops),
// each saying why, never "failed:" with nothing after it. Bob logs on before,
// deposits while it goes on and after.
TEST_F(SshTest, AFloodOfFailedHandshakesAddsOneLineAnAddressToTheLog) {
  StartWithSsh(2, {"--logon-seconds", "5", "--max-logons", "64"});
  const int bob = Connect("127.0.0.2");
  LogOnToMenu(bob, "Bob Jones", vorli_test::kBobPassword);
  const int stalled = ConnectTo(sshPort_, "127.0.0.50");
  Send(stalled, "SSH-2.0-stall\r\n");  // and nothing more
  const char* floods[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"};
  constexpr int kRounds = 10, kEach = 5;  // 5 at once from an address: 2 past its cap of 3
  for (int round = 0; round < kRounds; ++round) {
    std::vector<int> open;
    for (const char* from : floods)
      for (int i = 0; i < kEach; ++i) {
        const int fd = ConnectTo(sshPort_, from);
        Send(fd,
             i % 2 == 0 ? std::string("\x16\x03\x01 no banner\r\n") : "SSH-2.0-flood\r\n" + std::string(64, '\xFF'));
        open.push_back(fd);
      }
    for (int fd : open) {
      EXPECT_TRUE(ReadToHangUp(fd));
      Hang(fd);
    }
    if (round == kRounds / 2) {
      Send(bob, "d");
      ReadUntil(bob, "Amount (0 to Quit): ");
      Send(bob, "5\r");
      ReadUntil(bob, "Transfer Time");
    }
  }
  EXPECT_TRUE(ReadToHangUp(stalled)) << "the stalled key exchange ends with the log-on time";
  Hang(stalled);
  Send(bob, "d");
  ReadUntil(bob, "Amount (0 to Quit): ");
  Send(bob, "5\r");
  ReadUntil(bob, "Transfer Time");
  Send(bob, "q");
  const std::optional<std::string> rest = ReadToHangUp(bob);
  ASSERT_TRUE(rest);
  EXPECT_NE(rest->find("You have 80 minutes left. Goodbye."), std::string::npos) << *rest;
  std::string log = LogUpTo("Bob Jones (user 2): door exit code");
  log += LogUpTo("\n");
  std::cout << "[ figures  ] " << kRounds * kEach * 4 << " failed handshakes and a stalled one: " << log.size()
            << " bytes of log while they came, Bob's lines among them\n";
  EXPECT_LT(log.size(), 4096u) << log;
  for (const char* from : floods) {
    const std::string line = std::string(from) + " refused: ";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "one line for " << from << ": " << log;
  }
  EXPECT_NE(log.find("127.0.0.50 refused: SSH key exchange failed: not done within the log-on time (client "
                     "SSH-2.0-stall)\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(std::regex_search(log, std::regex("failed: *\n"))) << log;
  // At the stop, the rest of each flooding address's minute in one line.
  kill(server_, SIGTERM);
  const std::string summed = LogUpTo("every call has ended");
  EXPECT_EQ(WaitForServer(), 0);
  for (const char* from : floods)
    EXPECT_NE(
        summed.find("refused " + std::to_string(kRounds * kEach - 1) + " more from " + from + " in the last minute ("),
        std::string::npos)
        << summed;
  EXPECT_NE(summed.find("SSH key exchange failed: "), std::string::npos) << summed;
}

}  // namespace
