// A transaction on the last of 1,000,000 accounts whose opening entry is the
// last but one of a 10,000,000-entry ledger, timed from the Y key to the
// return to the menu, against reading the bytes it must scan in large
// blocks plus the same flushes; and the interest of an account a hundred
// years old against one opened yesterday.
//
// Data goes to $KASTERO_BENCH_DIR (default /tmp/kastero-bench-transaction)
// and is removed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_console.hpp"
#include "console/text_date.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"

namespace {

using namespace kastero;
using Clock = std::chrono::steady_clock;

constexpr int32_t accounts = 1'000'000;
constexpr long entries = 10'000'000;

std::filesystem::path bench_dir() {
  const char* d = std::getenv("KASTERO_BENCH_DIR");
  return d != nullptr ? d : "/tmp/kastero-bench-transaction";
}

void write_all(int fd, const std::vector<unsigned char>& block) {
  std::size_t done = 0;
  while (done < block.size()) {
    ssize_t n = ::write(fd, block.data() + done, block.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
}

// Accounts 1..N; the ledger's entries go round accounts 1..N-1, then the
// opening entry of account N, then one more entry of account 1.
void generate() {
  std::filesystem::create_directories(bench_dir());
  std::filesystem::current_path(bench_dir());
  int fd = ::open(master_file_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<unsigned char> block;
  AccountRecord m;
  unsigned char record[AccountRecord::size];
  for (int32_t a = 1; a <= accounts; ++a) {
    m.account_no = a;
    std::snprintf(m.holder_name, sizeof m.holder_name, "HOLDER %d", a);
    std::snprintf(m.holder_address, sizeof m.holder_address, "%d MARKET ROAD", a);
    m.balance = 5000;
    m.encode(record);
    block.insert(block.end(), record, record + sizeof record);
    if (block.size() >= (1u << 20)) write_all(fd, block), block.clear();
  }
  write_all(fd, block);
  ::close(fd);
  block.clear();
  fd = ::open(ledger_file_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  LedgerEntry e;
  unsigned char entry[LedgerEntry::size];
  auto put = [&](int32_t account, const char* particular) {
    e.account_no = account;
    std::memset(e.particular, 0, sizeof e.particular);
    std::strcpy(e.particular, particular);
    e.day = 1, e.month = 1, e.year = 1997, e.kind = 'D';
    e.interest = 0, e.amount = 5000, e.balance = 5000;
    e.encode(entry);
    block.insert(block.end(), entry, entry + sizeof entry);
    if (block.size() >= (1u << 20)) write_all(fd, block), block.clear();
  };
  for (long i = 0; i < entries - 2; ++i) put(static_cast<int32_t>(i % (accounts - 1) + 1), "CASH");
  put(accounts, "INITIAL");
  put(1, "CASH");
  write_all(fd, block);
  ::close(fd);
}

// Reads the first `bytes` of a file in 1 MiB blocks.
void read_prefix(const char* name, std::uint64_t bytes) {
  static std::vector<char> buffer(1u << 20);
  int fd = ::open(name, O_RDONLY);
  std::uint64_t done = 0;
  while (done < bytes) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  benchmark::DoNotOptimize(buffer.data());
  ::close(fd);
}

void sync_file(const char* name) {
  int fd = ::open(name, O_WRONLY | O_CREAT, 0644);
  ::fsync(fd);
  ::close(fd);
}

void BM_TransactionFromYesToMenu(benchmark::State& state) {
  set_date_source([] { return TextDate{2026, 22, 12}; });
  for (auto _ : state) {
    TestConsole tc;
    Clock::time_point yes;
    tc.sink().on_wait = [&](const Screen&) { yes = Clock::now(); };
    tc.feed("1000000\rDCASH\r1\rY");
    LedgerEntry().transaction_screen();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - yes).count());
  }
  set_date_source({});
}

// What the save cannot do without: the ledger up to the opening entry, the
// master file up to the record, and a flush of every file it writes.
void BM_ReadWhatItScansPlusFlushes(benchmark::State& state) {
  const std::uint64_t ledger_bytes = std::uint64_t{entries - 1} * LedgerEntry::size;
  const std::uint64_t master_bytes = std::uint64_t{accounts} * AccountRecord::size;
  for (auto _ : state) {
    auto start = Clock::now();
    read_prefix(ledger_file_name, ledger_bytes);
    read_prefix(master_file_name, master_bytes);
    sync_file(master_file_name);
    sync_file(ledger_file_name);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

void BM_InterestDue(benchmark::State& state) {
  const auto previous = std::filesystem::current_path();
  const auto dir = bench_dir() / "interest";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  std::filesystem::remove(ledger_file_name);
  const int32_t opened_year = static_cast<int32_t>(state.range(0));
  append_entry(make_entry(1, Date{.day = 21, .month = 12, .year = opened_year}, 'D', "INITIAL", 0, 500, 500));
  set_date_source([] { return TextDate{2026, 22, 12}; });
  LedgerEntry e;
  for (auto _ : state) benchmark::DoNotOptimize(e.interest_due(1, 500));
  set_date_source({});
  std::filesystem::current_path(previous);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto previous = std::filesystem::current_path();
  generate();
  benchmark::RegisterBenchmark("read_what_it_scans_plus_flushes", BM_ReadWhatItScansPlusFlushes)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10);
  benchmark::RegisterBenchmark("transaction_from_yes_to_menu", BM_TransactionFromYesToMenu)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10);
  benchmark::RegisterBenchmark("interest_due/opened_in", BM_InterestDue)->Arg(1926)->Arg(2026);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(bench_dir());
  return 0;
}
