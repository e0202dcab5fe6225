// What a statement page and the list of accounts cost, against reading the
// same file in large blocks, in the same run.
//
// A statement reads the whole ledger up to the account's entries before its
// first page can show, so its first page is set against a plain block read
// of those bytes; each later page is timed on a ledger of 10,000,000
// entries and on a small one, and the two should cost the same. The list of
// 1,000,000 accounts is set against one block read of INITIAL.DAT, with the
// bytes it read counted, and its first pages against its last.
//
// The files are made once in a folder under /tmp and removed at the end.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "book/folder_book.hpp"
#include "console/console.hpp"
#include "files/file_system.hpp"
#include "files/io_block.hpp"
#include "files/posix_file_system.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "screens/screens.hpp"
#include "support/forwarding_file_system.hpp"
#include "text/today.hpp"

namespace kastero {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t account = 2;
constexpr int pages_of_account = 64;
constexpr int entries_of_account = 16 * pages_of_account;

// Shows nothing.
class NullSink : public Sink {
 public:
  void present(Screen&) override {}
};

// Types a line, then answers every wait with a key, noting when each wait began.
class TimedKeys : public KeySource {
 public:
  explicit TimedKeys(std::string line) : line_(std::move(line)) {}
  int next_key() override {
    waits.push_back(Clock::now());
    if (typed_ < line_.size()) return static_cast<unsigned char>(line_[typed_++]);
    return 'x';
  }
  std::vector<Clock::time_point> waits;

 private:
  std::string line_;
  std::size_t typed_ = 0;
};

// Counts the bytes read through the seam, and the time spent reading them.
class CountingFileSystem final : public ForwardingFileSystem {
 public:
  std::uint64_t bytes_read = 0;
  double read_seconds = 0;
  std::ptrdiff_t read(int file, void* buffer, std::size_t size) override {
    const Clock::time_point start = Clock::now();
    std::ptrdiff_t n = inner().read(file, buffer, size);
    read_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (n > 0) bytes_read += static_cast<std::uint64_t>(n);
    return n;
  }
};

// Writes records made by `make(i)` for i in [0, count) in large writes.
template <class Record, class Make>
void write_records(const std::string& path, std::size_t count, Make make) {
  FileSystem& fs = posix_file_system();
  int file = fs.open(path.c_str(), OpenMode::rewrite);
  if (file < 0) std::abort();
  std::vector<unsigned char> block;
  block.reserve(io_block_bytes * 16);
  unsigned char record[Record::size];
  for (std::size_t i = 0; i < count; ++i) {
    encode(make(i), record);
    block.insert(block.end(), record, record + Record::size);
    if (block.size() >= io_block_bytes * 16 || i + 1 == count) {
      if (!fs.write(file, block.data(), block.size())) std::abort();
      block.clear();
    }
  }
  if (!fs.close(file)) std::abort();
}

AccountRecord master_record(int32_t number) {
  AccountRecord m;
  m.account_no = number;
  const std::string name = "HOLDER " + std::to_string(number);
  std::strcpy(m.holder_name, name.c_str());
  std::strcpy(m.holder_address, "SOMEWHERE IN TOWN");
  m.balance = 1000000;
  return m;
}

// A ledger of `total` entries whose last entries_of_account are account 2's.
void write_ledger(const std::string& folder, std::size_t total) {
  const std::size_t others = total - entries_of_account;
  write_records<LedgerEntry>(folder + "/KASTERO.DAT", total, [&](std::size_t i) {
    LedgerEntry e;
    e.account_no = i < others ? static_cast<int32_t>(1 + 2 * (i % 2)) : account;
    std::strcpy(e.particular, "CHEQUE");
    e.day = 15;
    e.month = 11;
    e.year = 1997;
    e.kind = i % 3 == 0 ? 'W' : 'D';
    e.interest = 24.8f;
    e.amount = 123.5f;
    e.balance = 1000000;
    return e;
  });
  write_records<AccountRecord>(folder + "/INITIAL.DAT", 3, [](std::size_t i) {
    return master_record(static_cast<int32_t>(i + 1));
  });
}

constexpr std::size_t big_total = 10'000'000;
constexpr std::size_t small_total = 10'000 + entries_of_account;
constexpr std::size_t account_count = 1'000'000;

// The folder of all the files, removed at the end of the run.
class BenchFolder {
 public:
  const std::string& path() {
    if (path_.empty()) {
      char pattern[] = "/tmp/kastero-bench-XXXXXX";
      if (mkdtemp(pattern) == nullptr) std::abort();
      path_ = pattern;
    }
    return path_;
  }
  void remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
  }
  ~BenchFolder() { remove(); }

 private:
  std::string path_;
};

BenchFolder& bench_folder() {
  static BenchFolder folder;
  return folder;
}

// Each data set is made the first time a benchmark asks for it.
std::string made_folder(const char* name, void (*make)(const std::string&)) {
  const std::string folder = bench_folder().path() + "/" + name;
  if (!std::filesystem::exists(folder)) {
    std::filesystem::create_directory(folder);
    make(folder);
  }
  return folder;
}

std::string big_ledger() {
  return made_folder("big", [](const std::string& d) { write_ledger(d, big_total); });
}
std::string small_ledger() {
  return made_folder("small", [](const std::string& d) { write_ledger(d, small_total); });
}
std::string many_accounts() {
  return made_folder("list", [](const std::string& d) {
    write_records<AccountRecord>(d + "/INITIAL.DAT", account_count, [](std::size_t i) {
      return master_record(static_cast<int32_t>(i + 1));
    });
  });
}

// Runs a screen on the folder book in `folder`, on a console that shows
// nothing; the waits it made, timed.
std::vector<Clock::time_point> run_screen(const std::string& folder, const std::string& line,
                                          void (*screen)(Console&, Book&), Clock::time_point& start,
                                          FileSystem& fs = posix_file_system()) {
  std::filesystem::current_path(folder);
  NullSink sink;
  TimedKeys keys(line);
  Console con(sink, keys);
  FolderBook book(Folder(fs, ""));
  start = Clock::now();
  screen(con, book);
  return keys.waits;
}

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Reads the file from its start up to `bytes`, in blocks of the size and
// alignment a scan uses.
std::uint64_t read_in_blocks(const std::string& path, std::uint64_t bytes) {
  FileSystem& fs = posix_file_system();
  int file = fs.open(path.c_str(), OpenMode::read);
  if (file < 0) std::abort();
  IoBlock block = make_io_block(io_block_bytes);
  std::uint64_t got = 0;
  while (got < bytes) {
    std::ptrdiff_t n = fs.read(file, block.get(), io_block_bytes);
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
    benchmark::DoNotOptimize(block.get());
  }
  (void)fs.close(file);
  return got;
}

void fixed_date() {
  set_date_source([] { return Date{.day = 17, .month = 11, .year = 1997}; });
}

// Baseline: the ledger up to the account's first entry.
void BM_ReadLedgerUpToTheAccount(benchmark::State& state) {
  const std::uint64_t bytes = (big_total - entries_of_account) * LedgerEntry::size;
  for (auto _ : state)
    benchmark::DoNotOptimize(read_in_blocks(big_ledger() + "/KASTERO.DAT", bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// One statement of 64 pages per run. Manual time: from the Enter of the
// account number to the first page's prompt. Beside it, in the same run, a
// block read of the ledger up to the account's first entry, and the mean
// time of the 63 later pages.
void BM_StatementFirstPage(benchmark::State& state) {
  const bool big = state.range(0) != 0;
  const std::string folder = big ? big_ledger() : small_ledger();
  const std::uint64_t before =
      ((big ? big_total : small_total) - entries_of_account) * LedgerEntry::size;
  fixed_date();
  double first = 0, block_read = 0, later = 0;
  for (auto _ : state) {
    const Clock::time_point read_start = Clock::now();
    benchmark::DoNotOptimize(read_in_blocks(folder + "/KASTERO.DAT", before));
    block_read += seconds(read_start, Clock::now());
    Clock::time_point start;
    auto waits = run_screen(folder, "2\r", statement_screen, start);
    // waits: '2', Enter, then one per page.
    if (waits.size() != 2 + pages_of_account) {
      state.SkipWithError("unexpected page count");
      break;
    }
    first += seconds(waits[1], waits[2]);
    later += seconds(waits[2], waits.back()) / (pages_of_account - 1);
    state.SetIterationTime(seconds(waits[1], waits[2]));
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["first_page_vs_block_read"] = first / block_read;
  state.counters["later_page_us"] = later / runs * 1e6;
  state.SetLabel(big ? "10,000,000 entries" : "11,024 entries");
}

// Baseline: INITIAL.DAT of a million accounts, once.
void BM_ReadMasterInBlocks(benchmark::State& state) {
  const std::uint64_t bytes = account_count * AccountRecord::size;
  for (auto _ : state)
    benchmark::DoNotOptimize(read_in_blocks(many_accounts() + "/INITIAL.DAT", bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The whole list of a million accounts, 58,824 pages, per run (manual
// time). Beside it, in the same run: a block read of the file; how many
// times over the list read the file and how long it spent in those reads;
// what the first hundred pages cost against the last hundred.
void BM_AccountList(benchmark::State& state) {
  const std::string folder = many_accounts();
  const std::uint64_t bytes = account_count * AccountRecord::size;
  fixed_date();
  CountingFileSystem counting;
  double list = 0, block_read = 0, first = 0, last = 0;
  for (auto _ : state) {
    const Clock::time_point read_start = Clock::now();
    benchmark::DoNotOptimize(read_in_blocks(folder + "/INITIAL.DAT", bytes));
    block_read += seconds(read_start, Clock::now());
    Clock::time_point start;
    auto waits = run_screen(folder, "", show_account_list, start, counting);
    const std::size_t n = waits.size();
    if (n != (account_count + 16) / 17 + (account_count % 17 == 0 ? 1 : 0)) {
      state.SkipWithError("unexpected page count");
      break;
    }
    list += seconds(start, waits.back());
    first += seconds(start, waits[99]) / 100;
    last += seconds(waits[n - 101], waits[n - 1]) / 100;
    state.SetIterationTime(seconds(start, waits.back()));
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["reads_of_file"] =
      static_cast<double>(counting.bytes_read) / runs / static_cast<double>(bytes);
  state.counters["read_time_vs_block_read"] = counting.read_seconds / block_read;
  state.counters["list_vs_block_read"] = list / block_read;
  state.counters["last_to_first_page"] = last / first;
  state.counters["page_us"] = list / runs / static_cast<double>(account_count / 17 + 1) * 1e6;
}

// Each run of a screen reads its whole file, so the runs are counted out:
// a page's few microseconds of manual time would otherwise ask for runs
// by the hundred thousand.
BENCHMARK(BM_ReadLedgerUpToTheAccount)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatementFirstPage)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMasterInBlocks)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccountList)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kastero

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::filesystem::path here = std::filesystem::current_path();
  // All files made and on disk before anything is timed.
  kastero::big_ledger();
  kastero::small_ledger();
  kastero::many_accounts();
  sync();
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::current_path(here);
  kastero::bench_folder().remove();
  benchmark::Shutdown();
  return 0;
}
