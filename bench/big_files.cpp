// The account tools on big files: `vorli-node accounts backup` of a BBS whose
// VORLI.LOG has a million lines, its peak memory (maximum resident set) and time
// beside `cp` of the same two files; `accounts log --name` beside `grep -F` of
// the same name over the same log. Each a child's own figures (wait4), with ratios.
//
//   build/big_files [LINES]        (VORLI_NODE=PATH measures another node host)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/node/process_helpers.h"
#include "node/sample_bbs.h"

namespace {

namespace fs = std::filesystem;

struct Run {
  double seconds = 0;
  long maxRssKb = 0;
};

fs::path outputFile;  // where the children write (not /dev/null, which grep would take for -q)

// `argv` as a child with its standard output on a file: its time and peak memory.
Run Measure(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (!freopen(outputFile.c_str(), "w", stdout)) _exit(127);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "big_files: %s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return Run{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss};
}

Run Best(const std::vector<std::string>& argv) {
  Run best = Measure(argv);
  for (int i = 0; i < 2; ++i) {
    const Run r = Measure(argv);
    if (r.seconds < best.seconds) best.seconds = r.seconds;
    if (r.maxRssKb < best.maxRssKb) best.maxRssKb = r.maxRssKb;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  char pattern[] = "/tmp/vorli-big-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern, bbs = root / "bbs", door = bbs / "DOOR";
  outputFile = root / "output";
  if (!sample::WriteSampleBbs(bbs.string(), 1)) return 1;
  {
    std::ofstream log(door / "VORLI.LOG", std::ios::binary);
    for (long n = 1; n <= lines; ++n)
      log << "2026-12-20T10:00:00\t1\tCALLER " << n % 5000 << "\tdeposit\t" << n % 5000 + 1 << "\tCALLER " << n % 5000
          << "\t1\t0\t1\t60\t59\r\n";
    std::ofstream accounts(door / "VORLI.DAT", std::ios::binary);
    for (int n = 0; n < 5000; ++n) {
      const sample::Bytes r = sample::AccountRecordBytes("CALLER " + std::to_string(n), 1);
      accounts.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
    }
  }
  const std::string host =
      std::getenv("VORLI_NODE") ? std::getenv("VORLI_NODE") : vorli_test::process::HostProgram().string();
  const Run backup = Best({host, "accounts", "backup", bbs.string(), (root / "copy").string()});
  fs::create_directories(root / "cp");
  const Run cp = Best({"cp", (door / "VORLI.DAT").string(), (door / "VORLI.LOG").string(), (root / "cp").string()});
  const Run log = Best({host, "accounts", "log", "--name", "caller 4242", door.string()});
  const Run grep = Best({"grep", "-F", "CALLER 4242\t", (door / "VORLI.LOG").string()});
  std::printf("backup of %ld log lines (%.0f MB): peak %ld kB / cp %ld kB = %.2f; %.3f s / %.3f s = %.2f\n", lines,
              static_cast<double>(fs::file_size(door / "VORLI.LOG")) / 1e6, backup.maxRssKb, cp.maxRssKb,
              static_cast<double>(backup.maxRssKb) / static_cast<double>(cp.maxRssKb), backup.seconds, cp.seconds,
              backup.seconds / cp.seconds);
  std::printf("log --name of one caller: peak %ld kB / grep -F %ld kB = %.2f; %.3f s / %.3f s = %.2f\n", log.maxRssKb,
              grep.maxRssKb, static_cast<double>(log.maxRssKb) / static_cast<double>(grep.maxRssKb), log.seconds,
              grep.seconds, log.seconds / grep.seconds);
  fs::remove_all(root);
}
