// A transaction on the last of 1,000,000 accounts of a 10,000,000-entry
// ledger, its opening entry among the last ten entries, so that the
// interest lookup reads nearly the whole ledger: one whole run of the
// transaction screen on the folder book, from the account prompt to the
// end of the save, against a plain read of the bytes it must scan (the
// master file up to the account's record and the ledger up to its first
// entry, in 1 MiB blocks) in the same run. Beside them: the save alone,
// the lookups it is made of, the disk's flush latency, and the flushes a
// save asks for, counted through the file seam.
//
// The book is generated under /tmp and removed at the end.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "book/folder_book.hpp"
#include "files/posix_file_system.hpp"
#include "files/record_scanner.hpp"
#include "generated_book.hpp"
#include "ledger/interest.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "screens/screens.hpp"
#include "support/test_console.hpp"
#include "support/unjournalled_writers.hpp"
#include "text/today.hpp"

namespace kastero::bench {
namespace {

constexpr int32_t accounts = 1'000'000;
constexpr int64_t entries = 10'000'000;
constexpr int32_t account = accounts;
// The day the generated book begins: no account has interest due then, so
// the balance stays finite however many runs deposit on it (interest is
// added on every transaction); the lookup reads the ledger all the same.
constexpr Date today_date{.day = 1, .month = 1, .year = 1997};

struct Layout {
  std::uint64_t master_bytes = 0;  // up to and with the account's record
  std::uint64_t ledger_bytes = 0;  // up to and with its first entry
  int64_t first_entry = 0;         // 0-based index of that entry
};

TempFolder* folder = nullptr;
Layout layout;
CountingFileSystem counting;

std::filesystem::path book_dir() {
  return folder->path() / "book";
}

// The folder entered.
const Folder here(posix_file_system(), "");

Layout find_layout() {
  Layout l;
  std::filesystem::current_path(book_dir());
  int32_t position = 0;
  AccountRecord record;
  if (find_master_record(here, account, record, &position) != Lookup::found) std::abort();
  l.master_bytes = std::uint64_t(position) * AccountRecord::size;
  RecordScanner scan(here, ledger_file_name, LedgerEntry::size);
  for (const unsigned char* e = scan.next(); e != nullptr; e = scan.next(), ++l.first_entry) {
    if (decode_entry(e).account_no == account) break;
  }
  l.ledger_bytes = std::uint64_t(l.first_entry + 1) * LedgerEntry::size;
  return l;
}

void BM_ReadWhatItScans(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(read_prefix(book_dir() / master_file_name, layout.master_bytes));
    benchmark::DoNotOptimize(read_prefix(book_dir() / ledger_file_name, layout.ledger_bytes));
    state.SetIterationTime(seconds_since(start));
  }
}

void note_flushes(benchmark::State& state) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["syncs"] = static_cast<double>(counting.syncs) / runs;
  state.counters["sync_alls"] = static_cast<double>(counting.sync_alls) / runs;
  state.counters["files_in_sync_alls"] = static_cast<double>(counting.files_in_sync_alls) / runs;
  state.counters["bytes_read_vs_scan"] =
      static_cast<double>(counting.bytes_read) / runs /
      static_cast<double>(layout.master_bytes + layout.ledger_bytes);
}

// The keys from the account prompt to the Y of the save.
void BM_TransactionScreen(benchmark::State& state) {
  std::filesystem::current_path(book_dir());
  FolderBook book(Folder(counting, ""));
  counting.reset();
  for (auto _ : state) {
    AccountRecord before;
    if (find_master_record(here, account, before) != Lookup::found) std::abort();
    TestConsole tc;
    tc.feed(std::to_string(account) + "\rDCASH\r100\rY");
    const auto start = Clock::now();
    transaction_screen(tc.console(), book);
    state.SetIterationTime(seconds_since(start));
    AccountRecord after;
    if (find_master_record(here, account, after) != Lookup::found ||
        !(after.balance > before.balance) || tc.keys_left() != 0) {
      state.SkipWithError("the transaction was not saved");
      break;
    }
  }
  note_flushes(state);
}

void BM_Post(benchmark::State& state) {
  std::filesystem::current_path(book_dir());
  FolderBook book(Folder(counting, ""));
  counting.reset();
  for (auto _ : state) {
    const auto start = Clock::now();
    const Saved saved = book.post(Posting{.account = account,
                                          .kind = 'D',
                                          .particular = "CASH",
                                          .amount = 100,
                                          .date = today_date,
                                          .interest_date = today_date});
    state.SetIterationTime(seconds_since(start));
    if (saved != Saved::done) {
      state.SkipWithError("the save failed");
      break;
    }
  }
  note_flushes(state);
}

// The two reads a save is made of, for where the time goes.
void BM_FindLastAccount(benchmark::State& state) {
  std::filesystem::current_path(book_dir());
  for (auto _ : state) {
    const auto start = Clock::now();
    AccountRecord record;
    if (find_master_record(here, account, record) != Lookup::found) std::abort();
    state.SetIterationTime(seconds_since(start));
  }
}

void BM_InterestLookup(benchmark::State& state) {
  std::filesystem::current_path(book_dir());
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(interest_on_ledger(here, account, 1000, today_date));
    state.SetIterationTime(seconds_since(start));
  }
}

// The interest of an account opened a hundred years ago against one opened
// yesterday, each the one entry of a ledger of its own: counting the days
// costs the same however many there are.
void BM_InterestDue(benchmark::State& state) {
  const auto dir = folder->sub("interest-" + std::to_string(state.range(0)));
  std::filesystem::current_path(dir);
  std::filesystem::remove(dir / ledger_file_name);
  const Date opened{.day = 21, .month = 12, .year = static_cast<int32_t>(state.range(0))};
  if (!append_ledger_entry(here, make_entry(1, opened, 'D', "INITIAL", 0, 500, 500))) std::abort();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        interest_on_ledger(here, 1, 500, Date{.day = 22, .month = 12, .year = 2026}));
}

// The disk's flush latency, in the book's folder: 20 small writes, each
// with its fdatasync; the time of one.
void BM_FlushLatency(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(flush_latency(book_dir(), 20));
}

}  // namespace
}  // namespace kastero::bench

int main(int argc, char** argv) {
  using namespace kastero::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto here = std::filesystem::current_path();
  TempFolder data("kastero-bench-transaction");
  folder = &data;
  const auto start = Clock::now();
  kastero::write_generated_book(data.sub("book").string(), accounts, entries);
  layout = find_layout();
  // The data is on the disk before anything is timed: no writeback of it
  // lands in a save's flush.
  sync();
  std::fprintf(stderr,
               "book of %d accounts, %lld entries made in %.1f s; the account's first entry is "
               "entry %lld; %llu + %llu bytes to scan\n",
               accounts, static_cast<long long>(entries), seconds_since(start),
               static_cast<long long>(layout.first_entry + 1),
               static_cast<unsigned long long>(layout.master_bytes),
               static_cast<unsigned long long>(layout.ledger_bytes));
  kastero::set_date_source([] { return today_date; });
  using Run = void (*)(benchmark::State&);
  const std::pair<const char*, Run> runs[] = {{"read_what_it_scans", BM_ReadWhatItScans},
                                              {"transaction_screen", BM_TransactionScreen},
                                              {"post", BM_Post},
                                              {"find_last_account", BM_FindLastAccount},
                                              {"interest_lookup", BM_InterestLookup},
                                              {"flush_latency", BM_FlushLatency}};
  for (const auto& [name, fn] : runs) {
    benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(1)->Unit(
        benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("interest_due/opened_in", BM_InterestDue)
      ->Arg(1926)
      ->Arg(2026)
      ->Unit(benchmark::kNanosecond);
  benchmark::RunSpecifiedBenchmarks();
  kastero::set_date_source({});
  std::filesystem::current_path(here);
  data.remove();
  benchmark::Shutdown();
  return 0;
}
