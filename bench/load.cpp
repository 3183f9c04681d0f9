// Callers at once through `vorli-node serve` on 127.0.0.1, on a 64-node sample BBS:
// N = 1, 4, 16 and 64 callers making deposits and withdrawals of a minute, each on
// an account of its own and all on one account, beside the floor of a plain C
// program making the same file calls under blocking locks (bench/load_floor.c) in
// the same run; then a burst of 64 connections at once.
//
//   build/load [SECONDS] [VORLI-NODE]
//
// SECONDS: the measured time of each run (default 5); VORLI-NODE: the node host to
// measure (default the one built beside this program; its door is the one beside it).
//
// For each run: transactions a second, the commit's median and 99th percentile
// (from the Enter after the amount to the teller menu back on the caller's screen;
// the floor's: one transaction's file calls), processor time per transaction (of
// every process below the server while the callers make transactions; the floor's
// workers'), the least and the most transactions of one caller and their ratio, and
// the proportional memory (PSS) per caller: each beside the floor and the ratio.
//
// The callers on one account: USER.SL2 gets 64 callers whose names share their first
// 25 characters, the length of the door's account names, so they all have the one
// account while the log-on tells them apart (a caller is on one node at a time).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/node/process_helpers.h"
#include "node/host/password_file.h"
#include "node/sample_bbs.h"

namespace {

namespace fs = std::filesystem;
namespace process = vorli_test::process;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 64;
constexpr int kCallers = 64;  // of each kind
constexpr int kSharedAccount = kCallers + 1;
constexpr int16_t kTimeLeft = 1000;
constexpr const char* kPassword = "load-Pa55 word";
constexpr auto kPatience = std::chrono::seconds(30);
constexpr const char* kAmountPrompt = "Amount (0 to Quit): ";
constexpr const char* kMenuEnd = "Transfer Time";  // the menu's last item; then its rule and ">"
constexpr int kLogOnsAtOnce = 8;

// Two digits, 01 to 64.
std::string Number(int i) { return (i < 9 ? "0" : "") + std::to_string(i + 1); }
std::string OwnName(int i) { return "Own Caller " + Number(i); }
// 25 characters in common, then the caller's own two digits.
std::string SharedName(int i) { return "Shared Account Caller No " + Number(i); }
constexpr const char* kSharedAccountName = "SHARED ACCOUNT CALLER NO ";

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void Fail(const std::string& why) {
  std::fprintf(stderr, "load: %s\n", why.c_str());
  std::exit(1);
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string Text(const sample::Bytes& b) { return std::string(b.begin(), b.end()); }

// The sample BBS of 64 nodes, with the benchmark's callers, limits and accounts.
void MakeBbs(const fs::path& host, const fs::path& bbs) {
  const std::string make =
      host.string() + " sample " + bbs.string() + " --nodes " + std::to_string(kNodes) + " > /dev/null";
  if (std::system(make.c_str()) != 0) Fail("cannot make the sample BBS");
  std::vector<sample::User> users;
  for (int i = 0; i < kCallers; ++i) users.push_back({OwnName(i), 10, kTimeLeft});
  for (int i = 0; i < kCallers; ++i) users.push_back({SharedName(i), 10, kTimeLeft});
  users.push_back({"Sysop", 255, 120});
  WriteFileBytes(bbs / "DATA" / "USER.SL2", Text(sample::UserFileBytes(users)));
  // No maximum gets in the way of a run's thousands of minutes.
  WriteFileBytes(bbs / "DOOR" / "VORLI.CFG", "10=30000;30000\r\n255=1440;1440\r\n");
  std::string accounts;
  for (int i = 0; i < kCallers; ++i) {
    std::string name = OwnName(i);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    accounts += Text(sample::AccountRecordBytes(name, 1000));
  }
  accounts += Text(sample::AccountRecordBytes(kSharedAccountName, 10000));
  WriteFileBytes(bbs / "DOOR" / "VORLI.DAT", accounts);
  // One password for all, hashed once.
  const std::string hash = node::host::HashPassword(kPassword);
  std::vector<node::host::PasswordEntry> entries;
  for (const sample::User& u : users) entries.push_back({node::host::PasswordKey(u.name), hash});
  const fs::path passwords = bbs / "DATA" / node::host::kPasswordFileName;
  WriteFileBytes(passwords, node::host::FormatPasswords(entries));
  fs::permissions(passwords, fs::perms::owner_read | fs::perms::owner_write);
}

// The floor's files: the same records, in a directory of their own.
void MakeFloorFiles(const fs::path& bbs, const fs::path& floor) {
  fs::create_directories(floor);
  fs::copy_file(bbs / "DOOR" / "VORLI.DAT", floor / "VORLI.DAT", fs::copy_options::overwrite_existing);
  fs::copy_file(bbs / "DATA" / "USER.SL2", floor / "USER.SL2", fs::copy_options::overwrite_existing);
  for (int node = 1; node <= kNodes; ++node)
    fs::copy_file(bbs / ("NODE" + std::to_string(node)) / "CONFIG.SL2", floor / ("CONFIG." + std::to_string(node)),
                  fs::copy_options::overwrite_existing);
}

int ConnectFrom(uint16_t port, const std::string& from, bool blocking = true) {
  const int fd = socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) Fail("cannot bind " + from);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) Fail("cannot connect");
  return fd;
}

void Say(int fd, const std::string& text) {
  if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) Fail("cannot send");
}

void Expect(int fd, const std::string& wanted) {
  if (process::ReadUpTo(fd, wanted, kPatience).find(wanted) == std::string::npos)
    Fail("waited in vain for \"" + wanted + "\"");
}

// The log-on to the teller menu, as a CP437 ANSI terminal answers it.
void LogOn(int fd, const std::string& name) {
  Expect(fd, "Name: ");
  Say(fd, name + "\r\n");
  Expect(fd, "Password: ");
  Say(fd, std::string(kPassword) + "\r\n");
  Expect(fd, "\x1B[6n");
  Say(fd, "\x1B[5;3R");
  Expect(fd, "(Y/N)? ");
  Say(fd, "Y");
  Expect(fd, "(Y/N)? ");
  Say(fd, "N");
  Expect(fd, kMenuEnd);
  Expect(fd, ">");
}

// --- the processes below the server: their processor time and memory ------------

std::vector<pid_t> Descendants(pid_t root) {
  const auto parents = process::ProcessParents();
  std::vector<pid_t> below{root};
  for (size_t i = 0; i < below.size(); ++i)
    for (const auto& [pid, ppid] : parents)
      if (ppid == below[i]) below.push_back(pid);
  below.erase(below.begin());
  return below;
}

// utime + stime in clock ticks.
long long CpuTicks(pid_t pid) {
  const std::string stat = process::Slurp("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

long PssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  return 0;
}

// --- the runs ---------------------------------------------------------------------

struct Figures {
  double perSecond = 0, medianMs = 0, p99Ms = 0, cpuMs = 0;
  long least = 0, most = 0;
  double pssKb = 0;
};

struct Caller {
  int fd = -1;
  std::string got;
  bool deposit = true;
  bool waitingForMenu = false;
  Clock::time_point sent;
  long done = 0;
  std::vector<double> commits;
};

Figures RunCallers(pid_t serve, uint16_t port, int n, bool shared, double seconds) {
  std::vector<Caller> callers(static_cast<size_t>(n));
  for (int first = 0; first < n; first += kLogOnsAtOnce) {
    std::vector<std::thread> logOns;
    for (int i = first; i < std::min(n, first + kLogOnsAtOnce); ++i)
      logOns.emplace_back([&, i] {
        Caller& c = callers[static_cast<size_t>(i)];
        c.fd = ConnectFrom(port, "127.0.1." + std::to_string(i + 1));
        LogOn(c.fd, shared ? SharedName(i) : OwnName(i));
      });
    for (std::thread& t : logOns) t.join();
  }
  const std::vector<pid_t> processes = Descendants(serve);
  auto cpuNow = [&] {
    long long ticks = CpuTicks(serve);
    for (pid_t p : processes) ticks += CpuTicks(p);
    return ticks;
  };
  const long long cpuBefore = cpuNow();
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (Caller& c : callers) Say(c.fd, "D");
  double pss = 0;
  bool pssTaken = false;
  long long cpuAtEnd = -1;
  size_t busy = callers.size();
  std::vector<pollfd> watch(callers.size());
  while (busy > 0) {
    const auto now = Clock::now();
    if (!pssTaken && now > start + (end - start) / 2) {
      for (pid_t p : processes) pss += static_cast<double>(PssKb(p));
      pssTaken = true;
    }
    if (cpuAtEnd < 0 && now >= end) cpuAtEnd = cpuNow();
    if (now > end + kPatience) Fail("callers still waiting long after the run");
    for (size_t i = 0; i < callers.size(); ++i) watch[i] = {callers[i].fd, POLLIN, 0};
    if (poll(watch.data(), watch.size(), 50) <= 0) continue;
    for (size_t i = 0; i < callers.size(); ++i) {
      if (!(watch[i].revents & (POLLIN | POLLHUP))) continue;
      Caller& c = callers[i];
      char buffer[8192];
      const ssize_t got = read(c.fd, buffer, sizeof buffer);
      if (got <= 0) Fail("a caller was hung up");
      c.got.append(buffer, static_cast<size_t>(got));
      for (bool moved = true; moved;) {
        moved = false;
        if (!c.waitingForMenu) {
          const size_t at = c.got.find(kAmountPrompt);
          if (at == std::string::npos) break;
          c.got.erase(0, at + std::strlen(kAmountPrompt));
          c.sent = Clock::now();
          Say(c.fd, "1\r");
          c.waitingForMenu = true;
          moved = true;
        } else {
          const size_t item = c.got.find(kMenuEnd);
          const size_t rule = item == std::string::npos ? item : c.got.find('>', item);
          if (rule == std::string::npos) break;
          c.got.erase(0, rule + 1);
          const auto now2 = Clock::now();
          c.waitingForMenu = false;
          if (now2 <= end) {
            ++c.done;
            c.commits.push_back(Millis(now2 - c.sent));
            c.deposit = !c.deposit;
            Say(c.fd, c.deposit ? "D" : "W");
          } else {
            --busy;  // the run is over: this caller stops at the menu
          }
          moved = true;
        }
      }
    }
  }
  if (cpuAtEnd < 0) cpuAtEnd = cpuNow();
  Figures f;
  std::vector<double> all;
  long total = 0;
  f.least = -1;
  for (const Caller& c : callers) {
    all.insert(all.end(), c.commits.begin(), c.commits.end());
    total += c.done;
    f.least = f.least < 0 ? c.done : std::min(f.least, c.done);
    f.most = std::max(f.most, c.done);
  }
  f.perSecond = static_cast<double>(total) / seconds;
  f.medianMs = Percentile(all, 0.5);
  f.p99Ms = Percentile(all, 0.99);
  f.cpuMs = total ? static_cast<double>(cpuAtEnd - cpuBefore) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) /
                        static_cast<double>(total)
                  : 0;
  f.pssKb = pss / n;
  // Hung up; the doors notice and end, and their nodes are free again.
  for (Caller& c : callers) close(c.fd);
  const auto deadline = Clock::now() + kPatience;
  while (!Descendants(serve).empty() && Clock::now() < deadline) usleep(20000);
  return f;
}

Figures RunFloor(const fs::path& program, const fs::path& dir, int n, bool shared, double seconds) {
  const std::string command = program.string() + " " + dir.string() + (shared ? " shared " : " own ") +
                              std::to_string(n) + " " + std::to_string(seconds);
  FILE* out = popen(command.c_str(), "r");
  if (!out) Fail("cannot start the floor");
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, out) != nullptr;
  if (pclose(out) != 0 || !read) Fail("the floor failed");
  long transactions = 0, least = 0, most = 0, pss = 0;
  double secondsRun = 0, cpuMs = 0;
  if (std::sscanf(line, "transactions %ld seconds %lf cpu_ms %lf min %ld max %ld pss_kb %ld", &transactions,
                  &secondsRun, &cpuMs, &least, &most, &pss) != 6)
    Fail("the floor said: " + std::string(line));
  std::vector<double> all;
  for (int i = 0; i < n; ++i) {
    std::ifstream in(dir / ("latency." + std::to_string(i)));
    for (double micros; in >> micros;) all.push_back(micros / 1000.0);
  }
  Figures f;
  f.perSecond = static_cast<double>(transactions) / secondsRun;
  f.medianMs = Percentile(all, 0.5);
  f.p99Ms = Percentile(all, 0.99);
  f.cpuMs = transactions ? cpuMs / static_cast<double>(transactions) : 0;
  f.least = least;
  f.most = most;
  f.pssKb = static_cast<double>(pss);
  return f;
}

void Print(const char* kind, int n, const Figures& d, const Figures& f) {
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  const double spread = d.most ? static_cast<double>(d.least) / static_cast<double>(d.most) : 0;
  const double floorSpread = f.most ? static_cast<double>(f.least) / static_cast<double>(f.most) : 0;
  std::printf("%-6s %2d  tx/s %7.1f / %7.1f = %5.2f   median ms %7.2f / %6.2f = %6.2f   p99 ms %8.2f / %6.2f = %6.2f\n",
              kind, n, d.perSecond, f.perSecond, ratio(d.perSecond, f.perSecond), d.medianMs, f.medianMs,
              ratio(d.medianMs, f.medianMs), d.p99Ms, f.p99Ms, ratio(d.p99Ms, f.p99Ms));
  std::printf(
      "           cpu ms/tx %6.3f / %6.3f = %5.2f   least/most %ld/%ld = %.2f (floor %ld/%ld = %.2f)   PSS kB/caller "
      "%7.0f / %5.0f = %5.1f\n",
      d.cpuMs, f.cpuMs, ratio(d.cpuMs, f.cpuMs), d.least, d.most, spread, f.least, f.most, floorSpread, d.pssKb,
      f.pssKb, ratio(d.pssKb, f.pssKb));
  std::fflush(stdout);
}

// 64 connections at once, each from an address of its own: how many see "Name: "
// within a second of the last connect.
int Burst(uint16_t port) {
  std::vector<int> fds;
  for (int i = 0; i < kCallers; ++i) fds.push_back(ConnectFrom(port, "127.0.2." + std::to_string(i + 1), false));
  std::vector<std::string> got(fds.size());
  std::vector<bool> named(fds.size(), false);
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  int answered = 0;
  while (Clock::now() < deadline && answered < kCallers) {
    std::vector<pollfd> watch;
    for (int fd : fds) watch.push_back({fd, POLLIN, 0});
    if (poll(watch.data(), watch.size(), process::MillisecondsLeft(deadline)) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (named[i] || !(watch[i].revents & POLLIN)) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i], buffer, sizeof buffer);
      if (n > 0) got[i].append(buffer, static_cast<size_t>(n));
      if (got[i].find("Name: ") != std::string::npos) {
        named[i] = true;
        ++answered;
      }
    }
  }
  for (int fd : fds) close(fd);
  return answered;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const fs::path host = argc > 2 ? fs::path(argv[2]) : process::HostProgram();
  const fs::path floorProgram = process::BuiltProgram("load_floor");
  char pattern[] = "/tmp/vorli-load-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern, bbs = root / "bbs", floor = root / "floor";
  MakeBbs(host, bbs);
  MakeFloorFiles(bbs, floor);

  int log = -1;
  const pid_t serve = process::StartServe(bbs, kNodes, log, {}, host);
  std::string opening;
  const auto port = process::ListeningPort(log, kPatience, opening);
  if (!port) Fail("the server did not start: " + opening);
  std::thread([log] {  // the server's log, read so that it never blocks
    char buffer[4096];
    while (read(log, buffer, sizeof buffer) > 0) {}
  })
      .detach();

  std::printf("%s, %.1f s a run; each figure: the door through serve / the floor = ratio\n", host.c_str(), seconds);
  for (const bool shared : {false, true}) {
    for (const int n : {1, 4, 16, 64}) {
      const Figures d = RunCallers(serve, *port, n, shared, seconds);
      const Figures f = RunFloor(floorProgram, floor, n, shared, seconds);
      Print(shared ? "one" : "own", n, d, f);
    }
  }
  std::printf("burst of %d connections: %d got \"Name: \" within a second\n", kCallers, Burst(*port));
  kill(-serve, SIGTERM);
  waitpid(serve, nullptr, 0);
  fs::remove_all(root);
}
