// How long a telnet caller waits from the connection to the teller menu through
// `vorli-node serve`, beside the floor of the door started directly on a connected
// socket in the same run (the call already written into CONFIG.SL2) plus the one
// check of the password against its Argon2id hash that every log-on must make,
// and the ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/node/process_helpers.h"
#include "door_start.h"

namespace {

namespace fs = std::filesystem;
using vorli_bench::Median;
using vorli_test::process::Clock;
using vorli_test::process::ReadUpTo;

constexpr int kRuns = 15;
constexpr auto kPatience = std::chrono::seconds(10);
constexpr const char* kMenu = "Please choose a function:";

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(1);
  return fd;
}

void Say(int fd, const std::string& text) {
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(1);
}

// Through the node host: the name, the password, the character-set probe answered
// as a CP437 terminal does, ANSI yes, RIPscrip no, then the teller menu.
double ThroughServe(uint16_t port, const std::string& password) {
  const auto start = Clock::now();
  const int fd = Connect(port);
  ReadUpTo(fd, "Name: ", kPatience);
  Say(fd, "Alice Smith\r\n");
  ReadUpTo(fd, "Password: ", kPatience);
  Say(fd, password + "\r\n");
  ReadUpTo(fd, "\x1B[6n", kPatience);
  Say(fd, "\x1B[5;3R");
  ReadUpTo(fd, "(Y/N)? ", kPatience);
  Say(fd, "Y");
  ReadUpTo(fd, "(Y/N)? ", kPatience);
  Say(fd, "N");
  if (ReadUpTo(fd, kMenu, kPatience).find(kMenu) == std::string::npos) std::exit(1);
  const double ms = Milliseconds(Clock::now() - start);
  close(fd);
  return ms;
}

// The floor: a loopback connection whose server end is handed to the door at once.
double DoorOnSocket(const fs::path& bbs) {
  const auto start = Clock::now();
  int server = -1;
  const int fd = vorli_bench::LoopbackPair(server);
  const std::string door = vorli_test::process::DoorProgram().string();
  const pid_t child = vorli_bench::StartOnSocket(server, bbs, bbs / "DOOR", {door.c_str()});
  if (ReadUpTo(fd, kMenu, kPatience).find(kMenu) == std::string::npos) std::exit(1);
  const double ms = Milliseconds(Clock::now() - start);
  close(fd);
  waitpid(child, nullptr, 0);
  return ms;
}

// What a log-on must spend on the password in any case: one check of it against
// its Argon2id hash, made with the limits the node host uses.
double PasswordCheck(const std::string& password) {
  char hash[crypto_pwhash_STRBYTES];
  if (sodium_init() < 0 || crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                             crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    std::exit(1);
  const auto start = Clock::now();
  if (crypto_pwhash_str_verify(hash, password.data(), password.size()) != 0) std::exit(1);
  return Milliseconds(Clock::now() - start);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vorli-logon-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path bbs = fs::path(pattern) / "bbs";
  // The sample's callers get passwords, printed once: Alice Smith's is read here.
  const std::string sample = vorli_test::process::HostProgram().string() + " sample " + bbs.string();
  FILE* made = popen(sample.c_str(), "r");
  if (!made) return 1;
  std::string password;
  char line[256];
  while (std::fgets(line, sizeof line, made)) {
    const std::string text = line;
    if (text.starts_with("  Alice Smith:")) password = text.substr(text.find_first_not_of(' ', 14));
  }
  if (pclose(made) != 0 || password.empty()) return 1;
  password.pop_back();  // its line end

  int log = -1;
  const pid_t serve = vorli_test::process::StartServe(bbs, std::nullopt, log);
  std::string opening;
  const auto port = vorli_test::process::ListeningPort(log, kPatience, opening);
  if (!port) return 1;

  std::vector<double> served, direct, check;
  for (int i = 0; i < kRuns; ++i) {
    served.push_back(ThroughServe(*port, password));
    usleep(50000);  // the call's door notices the hang-up and frees node 1
    direct.push_back(DoorOnSocket(bbs));
    check.push_back(PasswordCheck(password));
  }
  kill(-serve, SIGTERM);
  waitpid(serve, nullptr, 0);
  fs::remove_all(pattern);

  const double s = Median(served), d = Median(direct), c = Median(check);
  std::printf(
      "connection to teller menu, median of %d: through serve %.1f ms, door on the socket %.1f ms and one password "
      "check %.1f ms, ratio %.2f\n",
      kRuns, s, d, c, s / (d + c));
}
