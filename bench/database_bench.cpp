// The database book against the folder book, in the same run, on a
// throwaway PostgreSQL server of the program's own (tests/support/pg_server):
//
// - whole transactions a second (the transaction screen, keys
//   N\rDCASH\r100\rY) with 1, 4 and 8 counters, each a process with its own
//   book (on the database its own connection) and its own account, on a
//   book of 1,000 accounts and 10,000 entries;
// - a transaction and a statement (every entry of the account, through
//   each_entry) of the last of a large book, beside a plain read of what the
//   folder book must scan for them.
//
// Both books hold the same records: the generated files, and the same
// files bulk-loaded into the database with binary COPY. KASTERO_BENCH_ACCOUNTS
// sets the large book's accounts (1,000,000 by default; ten entries each).
// Everything is made under /tmp and removed at the end.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "binary_copy.hpp"
#include "book/database_book.hpp"
#include "book/folder_book.hpp"
#include "files/posix_file_system.hpp"
#include "files/record_scanner.hpp"
#include "generated_book.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "screens/screens.hpp"
#include "support/forwarding_book.hpp"
#include "support/pg_server.hpp"
#include "support/test_console.hpp"
#include "text/today.hpp"

namespace kastero::bench {
namespace {

constexpr double run_seconds = 3.0;
constexpr int32_t small_accounts = 1000;
constexpr int64_t small_entries = 10000;
// The day the generated book begins: no account has interest due then, so
// the balances stay finite however many deposits the runs make (interest is
// added on every transaction and would soon grow past any float).
constexpr Date today_date{.day = 1, .month = 1, .year = 1997};

struct Data {
  TempFolder files{"kastero-bench-database"};
  int32_t large_accounts = 1'000'000;
  std::string large_address;
  std::string small_address;
  std::uint64_t master_bytes = 0;  // up to and with the last account's record
  std::uint64_t ledger_bytes = 0;  // up to and with its first entry
  std::uint64_t ledger_size = 0;
};
Data* data = nullptr;

std::filesystem::path large_dir() {
  return data->files.path() / "large";
}
std::filesystem::path small_dir() {
  return data->files.path() / "small";
}

// ------------------------------------------------------------ bulk load

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// The folder's two files into the database's two tables, in file order,
// which the ord columns keep. The index by account is built once after the
// rows are in, as a bulk load does, with the book's own definition.
void load(const std::string& address, const std::filesystem::path& dir) {
  {
    std::string error;
    if (!open_database_book(address, error)) throw std::runtime_error(error);
  }
  const Connection c(PQconnectdb(address.c_str()), PQfinish);
  if (PQstatus(c.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c.get()));
  must(c.get(), "SET maintenance_work_mem = '512MB'");
  must(c.get(), "BEGIN");
  must(c.get(), "DROP INDEX ledger_entries_by_account");
  copy_folder_rows(c.get(), dir);
  must(c.get(), "CREATE INDEX ledger_entries_by_account ON ledger_entries (account_no, ord)");
  must(c.get(), "COMMIT");
  must(c.get(), "VACUUM ANALYZE");
}

// ------------------------------------------------------------ the runs

// One transaction screen on the book: whether its save was made.
bool one_transaction(Book& book, int32_t account) {
  testing::OutcomeBook noting(book);
  TestConsole tc;
  tc.feed(std::to_string(account) + "\rDCASH\r100\rY");
  transaction_screen(tc.console(), noting);
  return noting.last == Saved::done && tc.keys_left() == 0;
}

enum class Kind { folder, database };

// The book a counter keeps: the folder in the working directory, or its
// own connection to the database at `address`.
std::unique_ptr<Book> open_book(Kind kind, const std::string& address) {
  if (kind == Kind::folder) return std::make_unique<FolderBook>(Folder(posix_file_system(), ""));
  std::string error;
  std::unique_ptr<Book> book = open_database_book(address, error);
  if (!book) throw std::runtime_error(error);
  return book;
}

void BM_TransactionsPerSecond(benchmark::State& state, Kind kind) {
  const int counters = static_cast<int>(state.range(0));
  std::filesystem::current_path(small_dir());
  Forked run;
  for (auto _ : state) {
    run = run_forked(counters, run_seconds, [kind](int index, Clock::time_point deadline) {
      std::unique_ptr<Book> book;
      try {
        book = open_book(kind, data->small_address);
      } catch (const std::exception&) {
        return -1L;
      }
      long made = 0;
      while (Clock::now() < deadline) {
        if (!one_transaction(*book, 1 + index)) return -1L;
        ++made;
      }
      return made;
    });
    if (run.failed) {
      state.SkipWithError("a counter's transaction failed");
      break;
    }
    state.SetIterationTime(run.seconds);
  }
  state.counters["transactions_per_s"] = static_cast<double>(run.total) / run.seconds;
}

void BM_LargeTransaction(benchmark::State& state, Kind kind) {
  std::filesystem::current_path(large_dir());
  const std::unique_ptr<Book> book = open_book(kind, data->large_address);
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool saved = one_transaction(*book, data->large_accounts);
    state.SetIterationTime(seconds_since(start));
    if (!saved) {
      state.SkipWithError("the transaction was not saved");
      break;
    }
  }
}

void BM_LargeStatement(benchmark::State& state, Kind kind) {
  std::filesystem::current_path(large_dir());
  const std::unique_ptr<Book> book = open_book(kind, data->large_address);
  long entries = 0;
  for (auto _ : state) {
    entries = 0;
    const auto start = Clock::now();
    const bool whole =
        book->each_entry(data->large_accounts, [&entries](const LedgerEntry&) { ++entries; });
    state.SetIterationTime(seconds_since(start));
    if (!whole || entries == 0) {
      state.SkipWithError("the statement was not read");
      break;
    }
  }
  state.counters["entries"] = static_cast<double>(entries);
}

// What the folder book cannot do a transaction without: the master file up
// to the record and the ledger up to the account's first entry.
void BM_ReadWhatItScans(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(read_prefix(large_dir() / master_file_name, data->master_bytes));
    benchmark::DoNotOptimize(read_prefix(large_dir() / ledger_file_name, data->ledger_bytes));
    state.SetIterationTime(seconds_since(start));
  }
}

// What a statement on the folder book cannot do without: the whole ledger.
void BM_ReadLedger(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(read_prefix(large_dir() / ledger_file_name, UINT64_MAX));
    state.SetIterationTime(seconds_since(start));
  }
}

// The disk's flush latency, beside the counters' figures: both books wait
// for it on every save.
void BM_FlushLatency(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(flush_latency(small_dir(), 200));
}

void measure_layout() {
  std::filesystem::current_path(large_dir());
  AccountRecord record;
  int32_t position = 0;
  const Folder here(posix_file_system(), "");
  if (find_master_record(here, data->large_accounts, record, &position) != Lookup::found)
    std::abort();
  data->master_bytes = std::uint64_t(position) * AccountRecord::size;
  RecordScanner scan(here, ledger_file_name, LedgerEntry::size);
  std::uint64_t index = 0;
  for (const unsigned char* e = scan.next(); e != nullptr; e = scan.next(), ++index) {
    if (decode_entry(e).account_no == data->large_accounts) break;
  }
  data->ledger_bytes = (index + 1) * LedgerEntry::size;
  data->ledger_size = std::filesystem::file_size(large_dir() / ledger_file_name);
}

template <class Fn, class... Args>
void add(const std::string& name, Fn fn, Args... args) {
  benchmark::RegisterBenchmark(name.c_str(), fn, args...)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace kastero::bench

int main(int argc, char** argv) {
  using namespace kastero::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto here = std::filesystem::current_path();
  Data made;
  data = &made;
  if (const char* n = std::getenv("KASTERO_BENCH_ACCOUNTS"); n != nullptr && *n != '\0')
    made.large_accounts = std::atoi(n);
  try {
    auto& server = kastero::testing::PgServer::shared();
    made.small_address = server.fresh_book();
    made.large_address = server.fresh_book();
    const auto start = Clock::now();
    kastero::write_generated_book(made.files.sub("small").string(), small_accounts, small_entries);
    kastero::write_generated_book(made.files.sub("large").string(), made.large_accounts,
                                  int64_t{10} * made.large_accounts);
    const double generated = seconds_since(start);
    load(made.small_address, small_dir());
    const auto load_start = Clock::now();
    load(made.large_address, large_dir());
    std::fprintf(stderr,
                 "large book: %d accounts, %lld entries; files made in %.1f s, loaded into the "
                 "database in %.1f s\n",
                 made.large_accounts, 10LL * made.large_accounts, generated,
                 seconds_since(load_start));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "database_bench: %s\n", e.what());
    return 1;
  }
  measure_layout();
  sync();
  kastero::set_date_source([] { return today_date; });
  for (const auto& [kind, name] :
       {std::pair{Kind::folder, "folder"}, std::pair{Kind::database, "database"}}) {
    benchmark::RegisterBenchmark(("tps/" + std::string(name)).c_str(), BM_TransactionsPerSecond,
                                 kind)
        ->ArgName("counters")
        ->Arg(1)
        ->Arg(4)
        ->Arg(8)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    add("large/transaction/" + std::string(name), BM_LargeTransaction, kind);
    add("large/statement/" + std::string(name), BM_LargeStatement, kind);
  }
  add("large/read_what_it_scans", BM_ReadWhatItScans);
  add("large/read_ledger", BM_ReadLedger);
  add("flush_latency", BM_FlushLatency);
  benchmark::RunSpecifiedBenchmarks();
  kastero::set_date_source({});
  std::filesystem::current_path(here);
  benchmark::Shutdown();
  return 0;
}
