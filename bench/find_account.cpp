// What the caller's account look-up costs on a full VORLI.DAT: the caller's account
// as the last of 65535 records, and a new caller appended behind 65534 records.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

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
void BM_FindLastOf65535(benchmark::State& state) {
  const AccountFileOnDisk file(kFullFile, "JOHN SMITH");
  for (auto _ : state) {
    teller::FindOrCreateAccount("JOHN SMITH");
    benchmark::DoNotOptimize(teller::AccountFile.CallerAccountNumber);
  }
  if (teller::AccountFile.CallerAccountNumber != kFullFile) state.SkipWithError("wrong account found");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * static_cast<int64_t>(kFullFile)));  // records read
}
BENCHMARK(BM_FindLastOf65535)->Unit(benchmark::kMillisecond);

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

BENCHMARK_MAIN();
