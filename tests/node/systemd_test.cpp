// `vorli-node serve` under systemd: listening sockets inherited by socket
// activation, the log without time stamps for the journal, and the shipped units.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "serve_fixture.h"

namespace {

namespace fs = std::filesystem;
using vorli_test::kAlicePassword;

// A listening socket on 127.0.0.1, on a port of the system's choice.
int ListeningSocket(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(fd, 8), 0);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

class SystemdTest : public vorli_test::ServeTest {
 protected:
  // The server started as systemd starts it: the sockets from descriptor 3 on,
  // LISTEN_PID its own pid, LISTEN_FDNAMES as given, standard error the
  // journal's stream (JOURNAL_STREAM names it); no --listen.
  void StartActivated(const std::vector<int>& sockets, const char* names) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    server_ = fork();
    if (server_ == 0) {
      setpgid(0, 0);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err[1], 2);
      std::vector<int> copies;
      for (int fd : sockets) copies.push_back(fcntl(fd, F_DUPFD, 10));
      for (size_t i = 0; i < copies.size(); ++i) dup2(copies[i], static_cast<int>(3 + i));
      struct stat st {};
      fstat(2, &st);
      setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
      setenv("LISTEN_FDS", std::to_string(sockets.size()).c_str(), 1);
      setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
      if (names != nullptr) setenv("LISTEN_FDNAMES", names, 1);
      const std::string bbs = bbs_.string();
      execl(vorli_test::process::HostProgram().c_str(), "vorli-node", "serve", "--bbs", bbs.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(server_, server_);
    close(err[1]);
    log_ = err[0];
  }

  // Two sockets handed on, the one named `name` first, then "telnet"; their ports.
  void StartWithTelnetAnd(const std::string& name, uint16_t& namedPort, uint16_t& telnetPort) {
    const int named = ListeningSocket(namedPort), telnet = ListeningSocket(telnetPort);
    StartActivated({named, telnet}, (name + ":telnet").c_str());
    close(telnet);
    close(named);
  }
};

// One unnamed inherited socket is the telnet listener: a caller logs on through
// it to the door; the log lines carry no time stamps of their own.
TEST_F(SystemdTest, TakesACallOnAnInheritedSocket) {
  uint16_t port = 0;
  const int listening = ListeningSocket(port);
  StartActivated({listening}, nullptr);
  close(listening);
  const std::string opening = LogUpTo("\n");
  EXPECT_NE(opening.find("listening on 127.0.0.1:" + std::to_string(port) + " (from systemd)"), std::string::npos)
      << opening;
  port_ = port;
  const int caller = Connect();
  LogOnToMenu(caller, "Alice Smith", kAlicePassword);
  const std::string logged = LogUpTo("logged on");
  EXPECT_TRUE(std::regex_search(logged, std::regex("(^|\n)node 1: Alice Smith \\(user 1\\) from 127\\.0\\.0\\.1 "
                                                   "logged on")))
      << logged;
  EXPECT_FALSE(std::regex_search(logged, std::regex("(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2} "))) << "no time stamps";
}

// Two sockets named "telnet" and "ssh": the second speaks SSH.
TEST_F(SystemdTest, TheSocketNamedSshIsTheSshListener) {
  uint16_t telnetPort = 0, sshPort = 0;
  StartWithTelnetAnd("ssh", sshPort, telnetPort);
  // The SSH line's host key, not the line that says the key was made.
  std::string opening = LogUpTo(", host key ");
  opening += LogUpTo("\n");
  EXPECT_NE(opening.find("listening on 127.0.0.1:" + std::to_string(telnetPort)), std::string::npos) << opening;
  EXPECT_NE(opening.find("SSH on 127.0.0.1:" + std::to_string(sshPort)), std::string::npos) << opening;
  port_ = sshPort;
  EXPECT_EQ(ReadUpTo(Connect(), "SSH-2.0-").rfind("SSH-2.0-", 0), 0u) << "an SSH server's greeting";
  port_ = telnetPort;
  ReadUntil(Connect(), "Name: ");
}

// A socket named "web" is the web listener's: it answers the page there.
TEST_F(SystemdTest, TheSocketNamedWebServesTheWebPage) {
  uint16_t telnetPort = 0, webPort = 0;
  StartWithTelnetAnd("web", webPort, telnetPort);
  const std::string host = "127.0.0.1:" + std::to_string(webPort);
  std::string opening = LogUpTo("the web page on");
  opening += LogUpTo("\n");
  EXPECT_NE(opening.find("listening on 127.0.0.1:" + std::to_string(telnetPort)), std::string::npos) << opening;
  EXPECT_NE(opening.find("http://" + host + "/ (from systemd)"), std::string::npos) << opening;
  const int page = ConnectTo(webPort, "127.0.0.1");
  Send(page, "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  const std::optional<std::string> answer = ReadToHangUp(page);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;
  EXPECT_NE(answer->find("<script src=\"/xterm.js\""), std::string::npos) << *answer;
  port_ = telnetPort;
  ReadUntil(Connect(), "Name: ");
}

// The units as shipped pass systemd's own check (with this build's program in
// ExecStart, which must exist).
TEST(SystemdUnitsTest, TheUnitsPassSystemdAnalyzeVerify) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "systemd-analyze is not installed here: the units are not verified";
  const fs::path source = fs::path(VORLI_SOURCE_DIR) / "contrib" / "systemd";
  const fs::path dir = fs::temp_directory_path() / ("vorli-units-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const char* unit :
       {"vorli-node.socket", "vorli-node-ssh.socket", "vorli-node-web.socket", "vorli-node.service"}) {
    std::string text = vorli_test::process::Slurp(source / unit);
    ASSERT_FALSE(text.empty()) << unit;
    const std::string shipped = "/usr/local/bin/vorli-node";
    if (const size_t at = text.find(shipped); at != std::string::npos)
      text.replace(at, shipped.size(), vorli_test::process::HostProgram().string());
    std::ofstream(dir / unit) << text;
  }
  const fs::path out = dir / "verify.out";
  const std::string command =
      "cd '" + dir.string() +
      "' && timeout 60 systemd-analyze verify --man=no ./vorli-node.socket ./vorli-node-ssh.socket "
      "./vorli-node-web.socket ./vorli-node.service >'" +
      out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string said = vorli_test::process::Slurp(out);
  fs::remove_all(dir);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, "") << "no warnings";
}

}  // namespace
