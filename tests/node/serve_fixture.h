// `vorli-node serve` as a process on a sample BBS, with callers on real sockets to
// 127.0.0.1: the server's start and orderly stop, connections from a chosen
// loopback address, reads with bounded waits, a caller's log-on to the menu.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "node/host/password_file.h"
#include "node/sample_bbs.h"
#include "process_helpers.h"
#include "support/machine_fixture.h"

namespace vorli_test {

// The passwords the fixture gives; Carol White has none.
inline const char* const kAlicePassword = "alice-Pa55 word";
inline const char* const kBobPassword = "bob's secret";

inline void GivePassword(const std::filesystem::path& bbs, const std::string& name, const std::string& password) {
  node::host::Secret secret;
  for (char c : password) secret.Append(c);
  node::host::StorePassword(bbs / "DATA" / node::host::kPasswordFileName, name, secret);
}

class ServeTest : public MachineTest {
 protected:
  static constexpr auto kPatience = std::chrono::seconds(20);  // far more than any step takes
  static constexpr int kSampleNodes = 3;

  void SetUp() override {
    MachineTest::SetUp();
    prctl(PR_SET_CHILD_SUBREAPER, 1);  // calls that outlive the server come back here
    bbs_ = std::filesystem::absolute(dir_ / "bbs");
    ASSERT_TRUE(sample::WriteSampleBbs(bbs_.string(), kSampleNodes));
    GivePassword(bbs_, "Alice Smith", kAlicePassword);
    GivePassword(bbs_, "Bob Jones", kBobPassword);
  }

  void StartServer(int nodes, const std::vector<std::string>& extra = {},
                   const std::filesystem::path& program = process::HostProgram(),
                   const std::vector<std::string>& environment = {}) {
    if (log_ >= 0) close(log_);
    server_ = process::StartServe(bbs_, nodes, log_, extra, program, environment);  // its own group, to clean up
    ASSERT_GT(server_, 0);
    std::string opening;
    const std::optional<uint16_t> port = process::ListeningPort(log_, kPatience, opening);
    ASSERT_TRUE(port) << opening;
    port_ = *port;
  }

  // SIGTERM, and the exit code once the server has ended; nothing when it did not in time.
  std::optional<int> StopServer() {
    kill(server_, SIGTERM);
    return WaitForServer();
  }

  std::optional<int> WaitForServer() {
    const auto deadline = process::Clock::now() + kPatience;
    int status = 0;
    while (process::Clock::now() < deadline) {
      if (waitpid(server_, &status, WNOHANG) == server_) {
        server_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return std::nullopt;
  }

  void TearDown() override {
    for (int fd : callers_) close(fd);
    if (server_ > 0) {
      EXPECT_EQ(StopServer(), 0) << "SIGTERM stops the server orderly";
    }
    // What the test left behind; as the subreaper this process collects it.
    process::KillDescendants(getpid());
    if (log_ >= 0) close(log_);
    MachineTest::TearDown();
  }

  // A connection from `from` (any 127.x.x.x address) to the server.
  int Connect(const char* from = "127.0.0.1") { return ConnectTo(port_, from); }
  // `receiveBuffer` > 0: the caller's receive buffer, set before the connection
  // (a small window, soon full when the caller reads nothing).
  int ConnectTo(uint16_t port, const char* from, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) {
      EXPECT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer), 0);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    callers_.push_back(fd);
    return fd;
  }

  void Hang(int fd) {
    close(fd);
    std::erase(callers_, fd);
  }

  static void Send(int fd, const std::string& bytes) {
    EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // What arrives on `fd` up to and including `wanted`; less when the line ends or
  // the time is up first.
  static std::string ReadUpTo(int fd, const std::string& wanted) { return process::ReadUpTo(fd, wanted, kPatience); }
  static std::string ReadUntil(int fd, const std::string& wanted) {
    const std::string got = ReadUpTo(fd, wanted);
    EXPECT_NE(got.find(wanted), std::string::npos) << "waited for \"" << wanted << "\", got: " << got;
    return got;
  }

  // Everything until the server hangs up; nothing when it does not in time.
  std::optional<std::string> ReadToHangUp(int fd) {
    std::string got;
    std::vector<int> fds{dup(fd)};
    if (!process::DrainUntilEnd(fds, {&got}, process::Clock::now() + kPatience)) return std::nullopt;
    return got;
  }

  // The probe of the caller's character set answered as a CP437 terminal does:
  // the probe's two bytes took two columns.
  static void AnswerProbe(int fd, const char* report = "\x1B[5;3R") {
    ReadUntil(fd, "\x1B[6n");
    Send(fd, report);
  }

  // Name and password, the probe answered as a CP437 terminal, ANSI yes, RIPscrip
  // no (each key with an Enter after it, which does no harm), up to the door's
  // teller menu.
  void NameAndPassword(int fd, const std::string& name, const std::string& password) {
    ReadUntil(fd, "Name: ");
    Send(fd, name + "\r\n");
    ReadUntil(fd, "Password: ");
    Send(fd, password + "\r\n");
  }
  void LogOn(int fd, const std::string& name, const std::string& password) {
    NameAndPassword(fd, name, password);
    AnswerProbe(fd);
    ReadUntil(fd, "ANSI graphics (Y/N)? ");
    Send(fd, "Y\r\n");
    ReadUntil(fd, "RIPscrip graphics (Y/N)? ");
    Send(fd, "N\r\n");
  }
  void LogOnToMenu(int fd, const std::string& name, const std::string& password) {
    LogOn(fd, name, password);
    ReadUntil(fd, "Transfer Time");
  }

  std::filesystem::path NodeDir(int node) const { return bbs_ / ("NODE" + std::to_string(node)); }
  std::string Config(int node) const { return process::Slurp(NodeDir(node) / "CONFIG.SL2"); }

  // Waits until node `node`'s configuration differs from `before`.
  std::string ConfigChangedFrom(int node, const std::string& before) {
    const auto deadline = process::Clock::now() + kPatience;
    std::string now = Config(node);
    while (now == before && process::Clock::now() < deadline) {
      usleep(20000);
      now = Config(node);
    }
    return now;
  }

  // The server's log up to and including a line holding `wanted`.
  std::string LogUpTo(const std::string& wanted) { return process::ReadUpTo(log_, wanted, kPatience); }

  std::filesystem::path bbs_;
  pid_t server_ = -1;
  int log_ = -1;
  uint16_t port_ = 0;
  std::vector<int> callers_;
};

}  // namespace vorli_test
