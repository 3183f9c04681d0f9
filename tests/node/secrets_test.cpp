// What each of serve's processes holds, read from its memory: the processes that
// read a caller's bytes before anyone has logged on (the accept loop, a telnet
// log-on at "Name: ", a web log-on, the web listener) hold neither the SSH host's
// private key nor any caller's hash; the SSH log-on holds the key and no other
// caller's hash; the log-on started ahead, waiting for the next caller, holds
// neither. The secrets are known from the files.
#include <gtest/gtest.h>

#include <libssh/libssh.h>
#include <pwd.h>
#include <sodium.h>

#include <regex>
#include <string>
#include <vector>

#include "node/host/ssh_call.h"
#include "process_memory.h"
#include "serve_fixture.h"
#include "web_socket_client.h"

namespace {

using vorli_test::ServeTest;
using vorli_test::process::ChildrenOf;
using vorli_test::process::Clock;
using vorli_test::process::Slurp;
namespace memory = vorli_test::memory;
namespace ws = vorli_test::ws;

// A big-endian length and that many bytes from `at`; empty past the end.
std::string Field(const std::string& bytes, size_t& at) {
  if (at + 4 > bytes.size()) return {};
  const size_t length = (static_cast<size_t>(static_cast<unsigned char>(bytes[at])) << 24) |
                        (static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
                        (static_cast<size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
                        static_cast<size_t>(static_cast<unsigned char>(bytes[at + 3]));
  at += 4;
  if (at + length > bytes.size()) return {};
  const std::string field = bytes.substr(at, length);
  at += length;
  return field;
}

// The Ed25519 key's secret half (its 32-byte seed) from an unencrypted OpenSSH
// private key file: "openssh-key-v1", cipher, kdf, its options, the count, the
// public key, then the private part: two checks, the type, the public key, the
// 64 private bytes (seed, then public key).
std::string Ed25519Seed(const std::filesystem::path& file) {
  std::string text = Slurp(file), base64;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("-----")) base64 += line;
  std::string bytes(base64.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), base64.data(), base64.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  bytes.resize(length);
  const std::string magic("openssh-key-v1\0", 15);
  if (!bytes.starts_with(magic)) return {};
  size_t at = magic.size();
  if (Field(bytes, at) != "none") return {};
  Field(bytes, at);  // kdf
  Field(bytes, at);  // kdf options
  at += 4;           // the number of keys
  Field(bytes, at);  // the public key
  const std::string secret = Field(bytes, at);
  size_t in = 8;  // the two checks
  if (Field(secret, in) != "ssh-ed25519") return {};
  Field(secret, in);  // the public key again
  const std::string both = Field(secret, in);
  return both.size() == 64 ? both.substr(0, 32) : std::string();
}

// Every hash of the password file, by name.
std::map<std::string, std::string> StoredHashes(const std::filesystem::path& file) {
  std::map<std::string, std::string> hashes;
  std::istringstream lines(Slurp(file));
  for (std::string line; std::getline(lines, line);)
    if (const size_t tab = line.find('\t'); tab != std::string::npos)
      hashes[line.substr(0, tab)] = line.substr(tab + 1);
  return hashes;
}

class SecretsTest : public ServeTest {
 protected:
  // An SSH session to the server for Bob, not yet connected; the test frees it.
  ssh_session BobsSshSession() const {
    ssh_session ssh = ssh_new();
    const unsigned int port = sshPort_;
    long timeout = 20;
    int noConfig = 0;
    ssh_options_set(ssh, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(ssh, SSH_OPTIONS_PORT, &port);
    ssh_options_set(ssh, SSH_OPTIONS_USER, "Bob Jones");
    ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
    return ssh;
  }

  void StartAll() {
    StartServer(2, {"--listen-ssh", "127.0.0.1:0", "--listen-web", "127.0.0.1:0"});
    std::string said = LogUpTo("the web page on");
    said += LogUpTo("\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, std::regex("SSH on 127\\.0\\.0\\.1:([0-9]+)"))) << said;
    sshPort_ = static_cast<uint16_t>(std::stoi(m[1]));
    ASSERT_TRUE(std::regex_search(said, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/"))) << said;
    webPort_ = static_cast<uint16_t>(std::stoi(m[1]));
  }

  // The server's child in `role` which is not among `known` (the log-on started
  // ahead, while it waits, left out); -1 when none comes in time.
  pid_t ChildInRole(const std::string& role, const std::vector<pid_t>& known) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      for (pid_t pid : ChildrenOf(server_))
        if (memory::RoleOf(pid) == role && std::find(known.begin(), known.end(), pid) == known.end()) return pid;
      usleep(10000);
    }
    return -1;
  }

  // The log-on started ahead, waiting for the next caller; -1 when none comes in time.
  pid_t WaitingLogon() const {
    const auto deadline = Clock::now() + kPatience;
    for (; Clock::now() < deadline; usleep(10000))
      if (const pid_t pid = vorli_test::process::WaitingLogonOf(server_); pid > 0) return pid;
    return -1;
  }

  // What is looked for: the key's seed first, then each caller's whole hash and
  // its digest alone.
  void Needles(std::vector<std::string>& needles, std::vector<std::string>& labels) const {
    const std::string seed = Ed25519Seed(bbs_ / node::host::kSshHostKeyName);
    ASSERT_EQ(seed.size(), 32u) << "the host key file is read";
    const std::map<std::string, std::string> hashes = StoredHashes(bbs_ / "DATA" / node::host::kPasswordFileName);
    ASSERT_EQ(hashes.size(), 2u);
    needles = {seed};
    labels = {"the host key"};
    for (const auto& [name, hash] : hashes) {
      needles.push_back(hash);
      labels.push_back(name + "'s hash");
      needles.push_back(hash.substr(hash.rfind('$') + 1));
      labels.push_back(name + "'s digest");
    }
  }

  uint16_t sshPort_ = 0, webPort_ = 0;
};

TEST_F(SecretsTest, NoProcessBeforeTheLogOnHoldsAHashOrTheHostKey) {
  StartAll();
  std::vector<std::string> needles, labels;
  ASSERT_NO_FATAL_FAILURE(Needles(needles, labels));
  bool readable = false;
  // The scan finds what a process holds: a shell of its own image that has read
  // the password file into a variable holds every hash.
  const std::string passwordFile = (bbs_ / "DATA" / node::host::kPasswordFileName).string();
  const pid_t shell = fork();
  if (shell == 0) {
    execl("/bin/sh", "sh", "-c", "h=$(cat \"$0\"); while :; do sleep 1; done", passwordFile.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<bool> inShell;
  for (const auto until = Clock::now() + kPatience; Clock::now() < until; usleep(20000)) {
    inShell = memory::Holds(shell, needles, readable);
    if (std::count(inShell.begin() + 1, inShell.end(), true) == static_cast<long>(needles.size() - 1)) break;
  }
  kill(shell, SIGKILL);
  waitpid(shell, nullptr, 0);
  ASSERT_TRUE(readable);
  for (size_t i = 1; i < needles.size(); ++i) EXPECT_TRUE(inShell[i]) << labels[i] << ": the scan finds it";

  const pid_t web = ChildInRole("web", {});
  ASSERT_GT(web, 0) << "the web listener's process";
  const int telnet = Connect();
  ReadUntil(telnet, "Name: ");
  const pid_t telnetLogon = ChildInRole("logon", {});
  const int page = ConnectTo(webPort_, "127.0.0.1");
  const std::string host = "127.0.0.1:" + std::to_string(webPort_);
  ASSERT_TRUE(ws::Handshake(page, host, "http://" + host, "/ws", "Sec-WebSocket-Protocol: vorli\r\n")
                  .starts_with("HTTP/1.1 101"));
  ASSERT_NE(ws::ReadUntil(page, "Name: ", kPatience).bytes.find("Name: "), std::string::npos);
  const pid_t webLogon = ChildInRole("logon", {telnetLogon});
  ASSERT_GT(telnetLogon, 0);
  ASSERT_GT(webLogon, 0);

  // Bob over SSH, with a wrong password: his log-on has read his own hash.
  ssh_session ssh = BobsSshSession();
  ASSERT_EQ(ssh_connect(ssh), SSH_OK);
  EXPECT_EQ(ssh_userauth_password(ssh, nullptr, "not bob's"), SSH_AUTH_DENIED);
  const pid_t sshLogon = ChildInRole("ssh", {});
  ASSERT_GT(sshLogon, 0);
  const pid_t ahead = WaitingLogon();
  ASSERT_GT(ahead, 0) << "the log-on started ahead";

  struct Process {
    const char* what;
    pid_t pid;
    bool holdsKey;
  };
  for (const Process& p :
       {Process{"the accept loop", server_, false}, Process{"the web listener", web, false},
        Process{"a telnet log-on at Name:", telnetLogon, false}, Process{"a web log-on at Name:", webLogon, false},
        Process{"the SSH log-on", sshLogon, true}, Process{"the log-on started ahead", ahead, false}}) {
    SCOPED_TRACE(p.what);
    const std::vector<bool> held = memory::Holds(p.pid, needles, readable);
    ASSERT_TRUE(readable) << "its memory could be read";
    EXPECT_EQ(held[0], p.holdsKey) << labels[0];
    for (size_t i = 1; i < needles.size(); ++i) EXPECT_FALSE(held[i]) << labels[i];
  }
  ssh_disconnect(ssh);
  ssh_free(ssh);
}

// Once logged on, neither the call's process nor its door holds the key or a
// hash: a telnet call in the door, and the call after an SSH log-on.
TEST_F(SecretsTest, NeitherTheCallNorTheDoorHoldsAHashOrTheHostKey) {
  StartAll();
  std::vector<std::string> needles, labels;
  ASSERT_NO_FATAL_FAILURE(Needles(needles, labels));
  const int alice = Connect();
  LogOnToMenu(alice, "Alice Smith", vorli_test::kAlicePassword);
  const pid_t telnetCall = ChildInRole("logon", {});
  ASSERT_GT(telnetCall, 0);
  const std::vector<pid_t> doors = ChildrenOf(telnetCall);
  ASSERT_EQ(doors.size(), 1u) << "the door";

  ssh_session ssh = BobsSshSession();
  ASSERT_EQ(ssh_connect(ssh), SSH_OK);
  ASSERT_EQ(ssh_userauth_password(ssh, nullptr, vorli_test::kBobPassword), SSH_AUTH_SUCCESS);
  ssh_channel channel = ssh_channel_new(ssh);
  ASSERT_EQ(ssh_channel_open_session(channel), SSH_OK);
  ASSERT_EQ(ssh_channel_request_pty_size(channel, "ansi", 80, 25), SSH_OK);
  ASSERT_EQ(ssh_channel_request_shell(channel), SSH_OK);
  std::string got;
  for (const auto until = Clock::now() + kPatience;
       got.find("ANSI graphics (Y/N)? ") == std::string::npos && Clock::now() < until;) {
    char bytes[1024];
    const int n = ssh_channel_read_timeout(channel, bytes, sizeof bytes, 0, 200);
    if (n > 0) got.append(bytes, static_cast<size_t>(n));
    if (got.find("\x1B[6n") != std::string::npos && got.find("R sent") == std::string::npos) {
      ssh_channel_write(channel, "\x1B[5;3R", 6);  // the probe answered as a CP437 terminal
      got += "R sent";
    }
  }
  ASSERT_NE(got.find("ANSI graphics (Y/N)? "), std::string::npos) << got;
  const pid_t sshLogon = ChildInRole("ssh", {});
  ASSERT_GT(sshLogon, 0);
  const std::vector<pid_t> sshCalls = ChildrenOf(sshLogon);
  ASSERT_EQ(sshCalls.size(), 1u) << "the call after the SSH log-on";
  EXPECT_EQ(memory::RoleOf(sshCalls[0]), "logon");
  const pid_t ahead = WaitingLogon();
  ASSERT_GT(ahead, 0) << "the log-on started ahead, after a caller logged on";

  struct Process {
    const char* what;
    pid_t pid;
  };
  bool readable = false;
  for (const Process& p :
       {Process{"a telnet call in the door", telnetCall}, Process{"its door", doors[0]},
        Process{"the call after an SSH log-on", sshCalls[0]}, Process{"the log-on started ahead", ahead}}) {
    SCOPED_TRACE(p.what);
    const std::vector<bool> held = memory::Holds(p.pid, needles, readable);
    ASSERT_TRUE(readable) << "its memory could be read";
    for (size_t i = 0; i < needles.size(); ++i) EXPECT_FALSE(held[i]) << labels[i];
  }
  ssh_channel_free(channel);
  ssh_disconnect(ssh);
  ssh_free(ssh);
}

}  // namespace

namespace {

// The ids of a process, from /proc/PID/status: "Uid:", "Gid:" or "Groups:".
std::string StatusLine(pid_t pid, const std::string& field) {
  std::istringstream lines(Slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(field)) return line.substr(field.size());
  return {};
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Started as root with --user, the server runs as that user (its group alone)
// before the first caller, and so does each log-on it starts; a caller logs on.
TEST_F(SecretsTest, StartedAsRootTheServerRunsAsTheUserItIsGiven) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bbs_))
    ASSERT_EQ(lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0) << entry.path();
  ASSERT_EQ(chown(bbs_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  StartServer(2, {"--user", "nobody"});
  const std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
  const int caller = Connect();
  ReadUntil(caller, "Name: ");
  const pid_t logon = ChildInRole("logon", {});
  for (pid_t pid : {server_, logon}) {
    EXPECT_EQ(Words(StatusLine(pid, "Uid:")), std::vector<std::string>(4, uid)) << "real, effective, saved, fs";
    EXPECT_EQ(Words(StatusLine(pid, "Gid:")), std::vector<std::string>(4, gid));
    EXPECT_EQ(Words(StatusLine(pid, "Groups:")), std::vector<std::string>{gid}) << "no group of root's";
  }
  Hang(caller);
  const int alice = Connect();
  LogOnToMenu(alice, "Alice Smith", vorli_test::kAlicePassword);
}

// --user names a user that is not there, or root itself: the server does not start.
TEST_F(SecretsTest, AUserThatCannotBeBecomeStopsTheStart) {
  struct Case {
    const char* user;
    const char* said;
  };
  for (const Case& c :
       {Case{"no-such-user-here", "no user \"no-such-user-here\""}, Case{"root", "give a user other than root"}}) {
    int log = -1;
    const pid_t server = vorli_test::process::StartServe(bbs_, 2, log, {"--user", c.user});
    int status = 0;
    waitpid(server, &status, 0);
    const std::string said = vorli_test::process::ReadUpTo(log, "\n", kPatience);
    close(log);
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.user;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
}

}  // namespace
