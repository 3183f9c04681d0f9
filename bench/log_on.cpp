// How long a telnet caller waits from the connection to the teller menu through
// `vorli-node serve`, in one run, two ways, each beside its floor and the ratio:
//
// - with the password check: Alice Smith, whose hash has the limits every stored
//   hash has, beside the door started directly on a connected socket (the call
//   already written into CONFIG.SL2) plus one check of her password against such
//   a hash, made here;
// - the host's own share, without the check: Bob Jones, whose line in the
//   password file this bench rewrites with a hash of the same password made at
//   libsodium's least Argon2id limits (one pass over 8 KiB). Nothing in the node
//   host is switched off for it: his log-on is the same shipped program on the same
//   path, the check is made as for anybody (the limits are read from the hash), it
//   only costs next to nothing. What it still costs is measured here in the same run
//   and taken off, beside the door started on the socket alone.
//
// Then, for the caller without the check, where the time went as the caller sees it:
// the medians of each stretch between what the caller sends and what it waits for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/node/process_helpers.h"
#include "door_start.h"

namespace {

namespace fs = std::filesystem;
using vorli_bench::Median;
using vorli_test::process::Clock;
using vorli_test::process::ReadUpTo;

constexpr int kRuns = 21;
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

void Expect(int fd, const char* wanted) {
  if (ReadUpTo(fd, wanted, kPatience).find(wanted) == std::string::npos) {
    std::fprintf(stderr, "log_on: no \"%s\" from the node host\n", wanted);
    std::exit(1);
  }
}

// The stretches of a log-on as the caller sees them, each from what it sent (or
// its connection) to what it waited for.
constexpr const char* kStretchNames[] = {
    "connection to the name prompt",       "name to the password prompt",          "password to the probe",
    "probe's answer to the ANSI question", "ANSI answer to the RIPscrip question", "RIPscrip answer to the menu"};
constexpr size_t kStretches = std::size(kStretchNames);
using Stretches = std::array<double, kStretches>;

// Through the node host: the name, the password, the character-set probe answered
// as a CP437 terminal does, ANSI yes, RIPscrip no, then the teller menu.
double ThroughServe(uint16_t port, const std::string& name, const std::string& password, Stretches& stretches) {
  const auto start = Clock::now();
  auto mark = start;
  size_t stretch = 0;
  const auto passed = [&] {
    const auto now = Clock::now();
    stretches[stretch++] = Milliseconds(now - mark);
    mark = now;
  };
  const int fd = Connect(port);
  Expect(fd, "Name: ");
  passed();
  Say(fd, name + "\r\n");
  Expect(fd, "Password: ");
  passed();
  Say(fd, password + "\r\n");
  Expect(fd, "\x1B[6n");
  passed();
  Say(fd, "\x1B[5;3R");
  Expect(fd, "(Y/N)? ");
  passed();
  Say(fd, "Y");
  Expect(fd, "(Y/N)? ");
  passed();
  Say(fd, "N");
  Expect(fd, kMenu);
  passed();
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
  Expect(fd, kMenu);
  const double ms = Milliseconds(Clock::now() - start);
  close(fd);
  waitpid(child, nullptr, 0);
  return ms;
}

std::string HashAt(const std::string& password, unsigned long long passes, size_t memory) {
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), passes, memory) != 0) std::exit(1);
  return hash;
}

// One check of `password` against `hash`, as the node host makes it.
double PasswordCheck(const std::string& hash, const std::string& password) {
  const auto start = Clock::now();
  if (crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) != 0) std::exit(1);
  return Milliseconds(Clock::now() - start);
}

// The sample's passwords, printed once by `sample`: "  Alice Smith:   PASSWORD".
std::string PasswordOf(const std::string& printed, const std::string& name) {
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("  " + name + ":")) return line.substr(line.find_first_not_of(' ', name.size() + 3));
  std::fprintf(stderr, "log_on: the sample printed no password for %s\n", name.c_str());
  std::exit(1);
}

// The password file with `key`'s hash replaced by `hash` (the file keeps its mode).
void ReplaceHash(const fs::path& file, const std::string& key, const std::string& hash) {
  std::ifstream in(file);
  std::string text, line;
  bool found = false;
  while (std::getline(in, line)) {
    if (line.starts_with(key + "\t")) {
      line = key + "\t" + hash;
      found = true;
    }
    text += line + "\n";
  }
  in.close();
  std::ofstream out(file, std::ios::trunc);
  out << text;
  if (!found || !out.flush()) std::exit(1);
}

// serve's log, read so that its pipe never fills.
void DrainLog(int log) {
  char bytes[4096];
  for (pollfd p{log, POLLIN, 0}; poll(&p, 1, 0) > 0 && read(log, bytes, sizeof bytes) > 0;) {}
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  char pattern[] = "/tmp/vorli-logon-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path bbs = fs::path(pattern) / "bbs";
  const std::string sample = vorli_test::process::HostProgram().string() + " sample " + bbs.string();
  FILE* made = popen(sample.c_str(), "r");
  if (!made) return 1;
  std::string printed;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, made)) printed += chunk;
  if (pclose(made) != 0) return 1;
  const std::string alice = PasswordOf(printed, "Alice Smith"), bob = PasswordOf(printed, "Bob Jones");
  // The limits every stored hash has, as `passwd` makes them, and the least there are.
  const std::string shippedHash = HashAt(alice, crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
  const std::string leastHash = HashAt(bob, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
  ReplaceHash(bbs / "DATA" / "vorli-node.passwords", "BOB JONES", leastHash);

  int log = -1;
  const pid_t serve = vorli_test::process::StartServe(bbs, std::nullopt, log);
  std::string opening;
  const auto port = vorli_test::process::ListeningPort(log, kPatience, opening);
  if (!port) return 1;

  std::vector<double> withCheck, withoutCheck, direct, check, leastCheck;
  std::array<std::vector<double>, kStretches> stretches;
  Stretches unused{}, parts{};
  for (int i = 0; i < kRuns; ++i) {
    withCheck.push_back(ThroughServe(*port, "Alice Smith", alice, unused));
    usleep(50000);  // the call's door notices the hang-up and frees node 1
    withoutCheck.push_back(ThroughServe(*port, "Bob Jones", bob, parts));
    for (size_t s = 0; s < kStretches; ++s) stretches[s].push_back(parts[s]);
    usleep(50000);
    direct.push_back(DoorOnSocket(bbs));
    check.push_back(PasswordCheck(shippedHash, alice));
    leastCheck.push_back(PasswordCheck(leastHash, bob));
    DrainLog(log);
  }
  kill(-serve, SIGTERM);
  waitpid(serve, nullptr, 0);
  fs::remove_all(pattern);

  const double with = Median(withCheck), without = Median(withoutCheck), d = Median(direct), c = Median(check),
               least = Median(leastCheck);
  std::printf("connection to teller menu through serve, medians of %d in one run:\n", kRuns);
  std::printf(
      "  with the password check:    %6.1f ms; floor: door on the socket %.1f ms + one password check %.1f ms = %.1f "
      "ms; ratio %.2f\n",
      with, d, c, d + c, with / (d + c));
  std::printf(
      "  without it (host's share):  %6.1f ms (%.1f ms, less a check at the least limits %.3f ms); floor: door on the "
      "socket %.1f ms; ratio %.2f\n",
      without - least, without, least, d, (without - least) / d);
  std::printf("  where the host's share went, as the caller sees it (medians):\n");
  for (size_t s = 0; s < kStretches; ++s) std::printf("    %-38s %6.2f ms\n", kStretchNames[s], Median(stretches[s]));
}
