// The data files at size: the lookups and the removal against reading or
// copying the same file in large blocks, in the same run.
//
// KASTERO_BENCH_DATA names a folder made by run_files_bench.sh: one
// subfolder per account count (a1000, a100000, a1000000), each a generated
// book; that of a1000000 has 10,000,000 entries. Existence, balance and
// place of an account are one lookup now, find_account, timed once.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "files/folder.hpp"
#include "files/posix_file_system.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"

namespace {

using namespace kastero;

// The data folder entered.
const Folder here(posix_file_system(), "");

// Enters the data folder of the given account count; false if there is none.
bool enter_folder(benchmark::State& state, std::int64_t accounts) {
  const char* root = std::getenv("KASTERO_BENCH_DATA");
  std::string folder = std::string(root != nullptr ? root : "") + "/a" + std::to_string(accounts);
  if (root == nullptr || chdir(folder.c_str()) != 0) {
    state.SkipWithError(("no data in " + folder + "; see bench/run_files_bench.sh").c_str());
    return false;
  }
  return true;
}

void report_memory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kb"] = static_cast<double>(usage.ru_maxrss);
}

constexpr std::size_t baseline_block = 128 * 1024;  // what cat reads at a time

// The baseline: the file read whole in large blocks and nothing else.
std::uint64_t read_whole(const char* name) {
  static char* block = static_cast<char*>(std::aligned_alloc(4096, baseline_block));
  int fd = open(name, O_RDONLY);
  std::uint64_t total = 0;
  ssize_t n;
  while ((n = read(fd, block, baseline_block)) > 0) total += static_cast<std::uint64_t>(n);
  close(fd);
  return total;
}

// The baseline of a removal: the file copied twice, each copy flushed.
void copy_and_sync(const char* from, const char* to) {
  static char* block = static_cast<char*>(std::aligned_alloc(4096, baseline_block));
  int in = open(from, O_RDONLY);
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ssize_t n;
  while ((n = read(in, block, baseline_block)) > 0)
    if (write(out, block, static_cast<std::size_t>(n)) != n) std::abort();
  fsync(out);
  close(out);
  close(in);
}

void BM_MasterBlockRead(benchmark::State& state) {
  if (!enter_folder(state, state.range(0))) return;
  for (auto _ : state) benchmark::DoNotOptimize(read_whole(master_file_name));
  report_memory(state);
}

template <class Lookup>
void run_lookup(benchmark::State& state, Lookup lookup) {
  if (!enter_folder(state, state.range(0))) return;
  AccountRecord master;
  auto last = static_cast<int32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(lookup(master, last));
  report_memory(state);
}

// The last account: its record, and with it its balance and place.
void BM_FindAccount(benchmark::State& state) {
  run_lookup(state, [](AccountRecord& m, int32_t a) {
    int32_t position = 0;
    const Lookup found = find_master_record(here, a, m, &position);
    return found == Lookup::found ? position : -1;
  });
}
void BM_LastAccountNumber(benchmark::State& state) {
  run_lookup(state, [](AccountRecord&, int32_t) { return last_account_number(here).value_or(-1); });
}

void BM_LedgerBlockRead(benchmark::State& state) {
  if (!enter_folder(state, 1000000)) return;
  for (auto _ : state) benchmark::DoNotOptimize(read_whole(ledger_file_name));
  report_memory(state);
}

void BM_LedgerTwoCopiesAndSync(benchmark::State& state) {
  if (!enter_folder(state, 1000000)) return;
  for (auto _ : state) {
    copy_and_sync(ledger_file_name, "copy-1");
    copy_and_sync("copy-1", "copy-2");
  }
  unlink("copy-1");
  unlink("copy-2");
  report_memory(state);
}

void BM_RemoveEntries(benchmark::State& state) {
  if (!enter_folder(state, 1000000)) return;
  // One account's entries go on the first run; the file keeps its size.
  for (auto _ : state)
    if (!remove_ledger_entries(here, 500000)) state.SkipWithError("removal failed");
  report_memory(state);
}

#define SIZES Arg(1000)->Arg(100000)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_MasterBlockRead)->SIZES;
BENCHMARK(BM_FindAccount)->SIZES;
BENCHMARK(BM_LastAccountNumber)->SIZES;
BENCHMARK(BM_LedgerBlockRead)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LedgerTwoCopiesAndSync)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveEntries)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
