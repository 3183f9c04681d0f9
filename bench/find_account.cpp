// What the account look-ups cost on a full VORLI.DAT: the caller's account and the
// maintenance menu's Edit and Delete search, each for the last of 16384 and of 65535
// records, beside the floor of a plain scan of the same file in this process (64 KiB
// reads and a case-blind name compare), with their ratio and the per-record cost of
// each; and a new caller appended behind 65534.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bbs/config.h"
#include "caller/caller_state.h"
#include "node/sample_bbs.h"
#include "pc/machine.h"
#include "pc/stops.h"
#include "teller/account_file.h"

namespace {

constexpr const char* kFile = "VORLI.DAT";
constexpr size_t kRecordSize = teller::kAccountRecordSize;
constexpr size_t kFullFile = 65535;
constexpr caller::ShortDate kToday{24, 5, 17};

std::string RecordBytes(const std::string& name) {
  const sample::Bytes r = sample::AccountRecordBytes(name, 0);
  return std::string(r.begin(), r.end());
}

// A temporary directory as the current one, holding `count` accounts, the last named
// `last`, and the account layer started on it as the door starts it.
class AccountFileOnDisk {
 public:
  AccountFileOnDisk(size_t count, const std::string& last) {
    char pattern[] = "/tmp/vorli-bench-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    dir_ = pattern;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    std::string bytes;
    bytes.reserve(count * kRecordSize);
    for (size_t i = 1; i < count; ++i) bytes += RecordBytes("CALLER " + std::to_string(i));
    bytes += RecordBytes(last);
    std::ofstream(kFile, std::ios::binary) << bytes;

    pc::SetHaltThrows(true);
    pc::StartMachine(pc::LocalConsole::kNone);
    bbs::InitBbsFiles();
    caller::Caller.Today = kToday;
    teller::ResetAccountFile();
    teller::OpenAccountFile(kFile);
  }
  ~AccountFileOnDisk() {
    pc::StartMachine(pc::LocalConsole::kNone);  // closes the file
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

 private:
  std::filesystem::path dir_, old_;
};

// The caller's account is the last record: every record is read once.
void BM_FindLast(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const AccountFileOnDisk file(count, "JOHN SMITH");
  for (auto _ : state) {
    teller::FindOrCreateAccount("JOHN SMITH");
    benchmark::DoNotOptimize(teller::AccountFile.CallerAccountNumber);
  }
  if (teller::AccountFile.CallerAccountNumber != count) state.SkipWithError("wrong account found");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));  // records read
}
BENCHMARK(BM_FindLast)->Arg(16384)->Arg(kFullFile)->Unit(benchmark::kMillisecond);

// The maintenance menu's Edit and Delete search for the name the system operator
// typed, which only the last record begins with: every record is read once.
void BM_MaintenanceSearchLast(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const AccountFileOnDisk file(count, "JOHN SMITH");
  teller::AccountRecord record{};
  uint16_t found = 0;
  for (auto _ : state) {
    teller::AccountScan scan;
    found = teller::FindAccountBeginningWith(scan, 1, "JOHN SMITH", record);
    benchmark::DoNotOptimize(found);
  }
  if (found != count) state.SkipWithError("wrong account found");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_MaintenanceSearchLast)->Arg(16384)->Arg(kFullFile)->Unit(benchmark::kMillisecond);

// The floor: the same file scanned by a plain loop over read(2) in 64 KiB blocks,
// each record's name compared case-blind, the last match kept.
void BM_PlainScan(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const AccountFileOnDisk file(count, "JOHN SMITH");
  const std::string wanted = "JOHN SMITH";
  std::vector<uint8_t> block(64 * 1024 / kRecordSize * kRecordSize);
  size_t found = 0;
  for (auto _ : state) {
    const int fd = open(kFile, O_RDONLY);
    found = 0;
    size_t n = 0;
    ssize_t got;
    while ((got = read(fd, block.data(), block.size())) > 0) {
      for (size_t at = 0; at + kRecordSize <= static_cast<size_t>(got); at += kRecordSize) {
        ++n;
        const uint8_t* r = block.data() + at;
        if (r[0] == wanted.size() &&
            strncasecmp(reinterpret_cast<const char*>(r + 1), wanted.c_str(), wanted.size()) == 0)
          found = n;
      }
    }
    close(fd);
    benchmark::DoNotOptimize(found);
  }
  if (found != count) state.SkipWithError("wrong account found");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_PlainScan)->Arg(16384)->Arg(kFullFile)->Unit(benchmark::kMillisecond);

// Prints, after the table, each look-up against the floor at 65535 records and the
// per-record cost of each between the two sizes.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() / 1e3;
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    Compare("BM_FindLast", "look-up");
    Compare("BM_MaintenanceSearchLast", "maintenance search");
  }

 private:
  static constexpr size_t kSmall = 16384;
  double At(const std::string& name, size_t n) { return seconds_[name + "/" + std::to_string(n)]; }
  void Compare(const std::string& name, const char* label) {
    const char* const kFloor = "BM_PlainScan";
    std::printf("%s of the last of %zu: %.3f ms, plain scan %.3f ms, ratio %.2f\n", label, kFullFile,
                At(name, kFullFile) * 1e3, At(kFloor, kFullFile) * 1e3, At(name, kFullFile) / At(kFloor, kFullFile));
    const auto perRecord = [&](const std::string& of) {
      return (At(of, kFullFile) - At(of, kSmall)) / static_cast<double>(kFullFile - kSmall);
    };
    const double door = perRecord(name), floor = perRecord(kFloor);
    std::printf("per record: %s %.1f ns, plain scan %.1f ns, ratio %.2f\n", label, door * 1e9, floor * 1e9,
                door / floor);
  }
  std::map<std::string, double> seconds_;
};

// A new caller: the whole scan, then the append under the lock; the file is cut back
// to 65534 records between iterations.
void BM_CreateBehind65534(benchmark::State& state) {
  constexpr size_t kCount = kFullFile - 1;
  const AccountFileOnDisk file(kCount, "LAST");
  for (auto _ : state) {
    teller::FindOrCreateAccount("NEW CALLER");
    benchmark::DoNotOptimize(teller::AccountFile.CallerAccountNumber);
    state.PauseTiming();
    if (teller::AccountFile.CallerAccountNumber != kFullFile) state.SkipWithError("not appended as the last record");
    std::filesystem::resize_file(kFile, kCount * kRecordSize);
    teller::AccountFile.AccountCount = kCount;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateBehind65534)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
