// Saves a second with 1, 2, 4 and 8 counters on one folder book: each
// counter a process of its own, posting deposits in a loop for a fixed
// time, on accounts of its own or all on the same one. Every save takes the
// data lock alone and costs two flush latencies (the journal, then the data
// files side by side), so the counters together are held to about
// 1 / (2 x flush latency); the disk's flush latency is measured in the same
// run, in the same folder, as a loop of a small write and its fdatasync.
// Closings, one counter's, are timed last against the same latency.
//
// The book is small (1,000 accounts, 10,000 entries), so that the saves and
// not the scans are timed. It is made under /tmp and removed at the end.

#include <benchmark/benchmark.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "bench_support.hpp"
#include "book/folder_book.hpp"
#include "files/posix_file_system.hpp"
#include "generated_book.hpp"
#include "text/today.hpp"

namespace kastero::bench {
namespace {

constexpr double run_seconds = 3.0;
// The day the generated book begins: no account has interest due then, so
// the balances stay finite however many deposits the runs make (interest is
// added on every transaction and would soon grow past any float).
constexpr Date today_date{.day = 1, .month = 1, .year = 1997};

TempFolder* folder = nullptr;

std::filesystem::path book_dir() {
  return folder->path() / "book";
}

// Deposits on `account` until the deadline: the saves made, or -1 when
// one failed.
long deposits(int32_t account, Clock::time_point deadline) {
  FolderBook book(Folder(posix_file_system(), ""));
  long made = 0;
  while (Clock::now() < deadline) {
    const Saved saved = book.post(Posting{.account = account,
                                          .kind = 'D',
                                          .particular = "CASH",
                                          .amount = 1,
                                          .date = today_date,
                                          .interest_date = today_date});
    if (saved != Saved::done) return -1;
    ++made;
  }
  return made;
}

void BM_Saves(benchmark::State& state, bool same_account) {
  const int counters = static_cast<int>(state.range(0));
  std::filesystem::current_path(book_dir());
  Forked run;
  for (auto _ : state) {
    run = run_forked(counters, run_seconds, [same_account](int index, Clock::time_point deadline) {
      return deposits(same_account ? 1 : 1 + index, deadline);
    });
    if (run.failed) {
      state.SkipWithError("a counter's save failed");
      break;
    }
    state.SetIterationTime(run.seconds);
  }
  state.counters["saves_per_s"] = static_cast<double>(run.total) / run.seconds;
}

// Closings one after another by one counter, each of another account,
// from the last: a closing writes the master file and the ledger anew, so
// its time, against the flush latency, tells how many flushes it waits for.
// Run last, as it empties the book.
void BM_Closings(benchmark::State& state) {
  std::filesystem::current_path(book_dir());
  long made = 0;
  double seconds = 0;
  for (auto _ : state) {
    FolderBook book(Folder(posix_file_system(), ""));
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(run_seconds));
    for (int32_t account = 1000; account > 500 && Clock::now() < deadline; --account) {
      if (book.close_account(account, today()) != Saved::done) {
        state.SkipWithError("a closing failed");
        return;
      }
      ++made;
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
  }
  state.counters["closings_per_s"] = static_cast<double>(made) / seconds;
}

void BM_FlushLatency(benchmark::State& state, bool append) {
  double latency = 0;
  for (auto _ : state) {
    latency = flush_latency(book_dir(), 200, append);
    state.SetIterationTime(latency);
  }
  state.counters["flushes_per_s"] = 1 / latency;
}

}  // namespace
}  // namespace kastero::bench

int main(int argc, char** argv) {
  using namespace kastero::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto here = std::filesystem::current_path();
  TempFolder data("kastero-bench-saves");
  folder = &data;
  kastero::write_generated_book(data.sub("book").string(), 1000, 10000);
  sync();
  struct statfs fs {};
  if (statfs(book_dir().c_str(), &fs) == 0)
    std::fprintf(stderr, "book in %s, file system type 0x%lx\n", book_dir().c_str(),
                 static_cast<unsigned long>(fs.f_type));
  // Besides the baseline, the flush of an append, which is what the data
  // files' flush is.
  for (const bool append : {false, true}) {
    benchmark::RegisterBenchmark(append ? "append_flush_latency" : "flush_latency", BM_FlushLatency,
                                 append)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const bool same : {false, true}) {
    benchmark::RegisterBenchmark(same ? "saves/same_account" : "saves/own_accounts", BM_Saves, same)
        ->ArgName("counters")
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(8)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("closings", BM_Closings)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::current_path(here);
  data.remove();
  benchmark::Shutdown();
  return 0;
}
