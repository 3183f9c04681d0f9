// Helpers for the tests that run build/vorli-node and build/vorli as processes:
// finding the programs, reading descriptors with bounded waits, starting `serve`.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorli_test::process {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The file's bytes; empty when it cannot be read (a /proc file whose process went
// away while it was read fails so).
inline std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// The programs are built next to the test programs.
inline fs::path BuiltProgram(const char* name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }
inline fs::path HostProgram() { return BuiltProgram("vorli-node"); }
inline fs::path DoorProgram() { return BuiltProgram("vorli"); }
// The node host beside a dynamically linked door, which keeps the clock the tests
// run under (a faked one too) where the statically linked one reads the host's.
inline fs::path DatedHostProgram() { return BuiltProgram("dated/vorli-node"); }

inline int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads every readable descriptor of `fds` into `into` until each is at its end or
// the deadline has passed; answers whether all ended. Closes the descriptors that end.
inline bool DrainUntilEnd(std::vector<int> fds, std::vector<std::string*> into, Clock::time_point deadline) {
  while (!fds.empty()) {
    const int left = MillisecondsLeft(deadline);
    if (left <= 0) return false;
    std::vector<pollfd> watch;
    for (int fd : fds) watch.push_back({fd, POLLIN, 0});
    if (poll(watch.data(), watch.size(), left) <= 0) continue;
    for (size_t i = watch.size(); i-- > 0;) {
      if (!watch[i].revents) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i], buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i]);
        fds.erase(fds.begin() + static_cast<long>(i));
        into.erase(into.begin() + static_cast<long>(i));
      }
    }
  }
  return true;
}

struct Finished {
  int code = -1;
  std::string out, err;
};

// Runs `program` with `args` in `cwd`, `input` on its standard input, as the user
// `uid` when one is given (the test runs as root then); a run that takes longer
// than `patience` is killed and counts as not ended (code -1).
inline Finished RunProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                           const std::string& input = "", std::optional<uid_t> uid = std::nullopt,
                           Clock::duration patience = std::chrono::seconds(20)) {
  Finished f;
  std::vector<char*> argv{const_cast<char*>(program.filename().c_str())};  // made before the fork
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Run as another user, it cannot open the shared clock of a faketime that the
  // whole test run is under (libfaketime would say so on its standard error):
  // its own libfaketime keeps the same faked time without it.
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (!uid || !std::string_view(*e).starts_with("FAKETIME_SHARED=")) env.push_back(*e);
  env.push_back(nullptr);
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return f;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (uid && (setgroups(0, nullptr) != 0 || setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(125);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), env.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  [[maybe_unused]] const ssize_t written = write(in[1], input.data(), input.size());
  close(in[1]);
  const bool ended = DrainUntilEnd({out[0], err[0]}, {&f.out, &f.err}, Clock::now() + patience);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  f.code = !ended ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return f;
}

// What arrives on `fd` up to and including `wanted`; less when the descriptor ends
// or the time is up first. Reads byte by byte, so nothing after `wanted` is taken.
inline std::string ReadUpTo(int fd, const std::string& wanted, Clock::duration patience) {
  std::string got;
  const auto deadline = Clock::now() + patience;
  while (got.find(wanted) == std::string::npos && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char ch;
    if (read(fd, &ch, 1) != 1) break;
    got += ch;
  }
  return got;
}

// Today's local date as "YYYY-MM-DD", as the host's files write it.
inline std::string TodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// The environment that runs a program (and every process it starts) under
// Debian's faketime with the clock `faketime` says (FAKETIME's own form: "+0 x10"
// ten times as fast as the real one, "@2026-12-26 10:00:00 x60" a set start and a
// minute a second): poll time-outs and sleeps shortened alike. Empty when
// faketime is not installed. Under AddressSanitizer (this test program's runtime
// among its libraries), that runtime is preloaded first, as it must come before
// any other library.
inline std::vector<std::string> FakedClock(const std::string& faketime) {
  std::string preload;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; preload.empty() && std::getline(maps, line);)
    if (const size_t at = line.find('/'); at != std::string::npos && line.find("/libasan.so", at) != std::string::npos)
      preload = line.substr(at) + " ";
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/faketime", "/usr/lib/aarch64-linux-gnu/faketime",
                          "/usr/lib/faketime", "/usr/lib64/faketime"}) {
    const fs::path library = fs::path(dir) / "libfaketime.so.1";
    if (fs::exists(library))
      return {"LD_PRELOAD=" + preload + library.string(), "FAKETIME=" + faketime, "FAKETIME_DONT_RESET=1"};
  }
  return {};
}
// Ten times as fast as the real clock, from now.
inline std::vector<std::string> TenTimesFasterClock() { return FakedClock("+0 x10"); }

// `PROGRAM serve --bbs BBS --listen 127.0.0.1:0 [--nodes N] EXTRA...` in a process
// group of its own (each call is a session of its own below it), standard error on
// a pipe whose reading end goes to `log`. The caller cleans up (KillDescendants).
// `environment`: NAME=VALUE settings added to the server's environment.
inline pid_t StartServe(const fs::path& bbs, std::optional<int> nodes, int& log,
                        const std::vector<std::string>& extra = {}, const fs::path& program = HostProgram(),
                        const std::vector<std::string>& environment = {}) {
  int err[2];
  if (pipe(err) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test killed by its time limit leaves no server behind
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    const std::string count = nodes ? std::to_string(*nodes) : "";
    std::vector<const char*> argv{"vorli-node", "serve", "--bbs", bbs.c_str(), "--listen", "127.0.0.1:0"};
    if (nodes) {
      argv.push_back("--nodes");
      argv.push_back(count.c_str());
    }
    for (const std::string& arg : extra) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    execv(program.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  setpgid(pid, pid);
  close(err[1]);
  log = err[0];
  return pid;
}

// The port from the server's opening line "listening on 127.0.0.1:PORT"; `opening`
// gets what was read.
inline std::optional<uint16_t> ListeningPort(int log, Clock::duration patience, std::string& opening) {
  opening = ReadUpTo(log, "\n", patience);
  std::smatch port;
  if (!std::regex_search(opening, port, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) return std::nullopt;
  return static_cast<uint16_t>(std::stoi(port[1]));
}

// The parent of every process, from /proc: pid -> parent pid.
inline std::vector<std::pair<pid_t, pid_t>> ProcessParents() {
  std::vector<std::pair<pid_t, pid_t>> parents;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      stat = Slurp(entry.path() / "stat");
    } catch (const std::exception&) {  // the process ended while it was read
      continue;
    }
    const size_t close = stat.rfind(')');  // the command's name may hold anything
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    const size_t ppidAt = stat.find(' ', close + 3);
    if (ppidAt == std::string::npos) continue;
    parents.emplace_back(std::stoi(name), std::stoi(stat.substr(ppidAt + 1)));
  }
  return parents;
}

inline std::vector<pid_t> AllChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& [pid, ppid] : ProcessParents())
    if (ppid == parent) children.push_back(pid);
  return children;
}

// Whether `pid` is serve's log-on started ahead that has not been given a caller
// yet: started with waiting=1, and no connection on its descriptor 3.
inline bool IsWaitingLogon(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string arguments = '\0' + Slurp(proc + "/cmdline");
  std::error_code error;
  return arguments.find(std::string("\0waiting=1\0", 11)) != std::string::npos &&
         !fs::is_symlink(proc + "/fd/3", error);
}

// The children of `parent`, serve's log-on started ahead and still waiting left
// out, and a child not yet past its exec (its arguments still the parent's):
// the processes of the callers (and serve's own listeners).
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  const std::string parentArguments = Slurp("/proc/" + std::to_string(parent) + "/cmdline");
  std::vector<pid_t> children;
  for (pid_t pid : AllChildrenOf(parent))
    if (!IsWaitingLogon(pid) && Slurp("/proc/" + std::to_string(pid) + "/cmdline") != parentArguments)
      children.push_back(pid);
  return children;
}

// Serve's log-on started ahead, waiting for a caller; -1 when there is none.
inline pid_t WaitingLogonOf(pid_t parent) {
  for (pid_t pid : AllChildrenOf(parent))
    if (IsWaitingLogon(pid)) return pid;
  return -1;
}

// Kills every process below `root` (not `root` itself), then reaps what was ours.
inline void KillDescendants(pid_t root) {
  const auto parents = ProcessParents();
  std::vector<pid_t> below{root};
  for (size_t i = 0; i < below.size(); ++i)
    for (const auto& [pid, ppid] : parents)
      if (ppid == below[i]) below.push_back(pid);
  for (size_t i = 1; i < below.size(); ++i) kill(below[i], SIGKILL);
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    const pid_t done = waitpid(-1, &status, WNOHANG);
    if (done < 0) break;  // no child left
    if (done == 0) usleep(1000);
  }
}

}  // namespace vorli_test::process
