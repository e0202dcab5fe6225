// kastero-files check (on all cores and on one) and statement on a million
// accounts and ten million entries, against a plain read of the same two
// files in the same run.
// The data is made in a fresh folder under /tmp and removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "check.hpp"
#include "commands.hpp"
#include "files/file_system.hpp"
#include "files/folder.hpp"
#include "files/posix_file_system.hpp"
#include "files/record_scanner.hpp"
#include "generated_book.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"

namespace kastero::back_office {
namespace {

constexpr int32_t accounts = 1'000'000;
constexpr int64_t entries = 10'000'000;

std::string& data_dir() {
  static std::string dir;
  return dir;
}

// Baseline: every byte of both files into memory, in the blocks the scanner uses.
void plain_read(const std::string& path, std::size_t& bytes) {
  constexpr std::size_t block = std::size_t{1} << 18;
  static auto buffer = std::make_unique<unsigned char[]>(block);
  FileSystem& fs = posix_file_system();
  int handle = fs.open(path.c_str(), OpenMode::read);
  while (true) {
    std::ptrdiff_t n = fs.read(handle, buffer.get(), block);
    if (n <= 0) break;
    benchmark::DoNotOptimize(buffer[0]);
    bytes += static_cast<std::size_t>(n);
  }
  (void)fs.close(handle);
}

void BM_PlainRead(benchmark::State& state) {
  const Folder folder(posix_file_system(), data_dir());
  for (auto _ : state) {
    std::size_t bytes = 0;
    plain_read(folder.path(master_file_name), bytes);
    plain_read(folder.path(ledger_file_name), bytes);
    benchmark::DoNotOptimize(bytes);
  }
}

// A second baseline: the record scan that every counter lookup makes.
void BM_ScanRecords(benchmark::State& state) {
  const Folder folder(posix_file_system(), data_dir());
  for (auto _ : state) {
    int64_t sum = 0;
    RecordScanner master(folder, master_file_name, AccountRecord::size);
    while (const unsigned char* r = master.next()) sum += r[0];
    RecordScanner ledger(folder, ledger_file_name, LedgerEntry::size);
    while (const unsigned char* r = ledger.next()) sum += r[0];
    benchmark::DoNotOptimize(sum);
  }
}

void BM_Check(benchmark::State& state) {
  const BookSource book(data_dir(), posix_file_system());
  for (auto _ : state) {
    std::ostringstream out, err;
    if (check_command(book, out, err) != 0) state.SkipWithError("the data has findings");
    benchmark::DoNotOptimize(out);
  }
}

// What the threads buy: the same check on one.
void BM_CheckOnOneThread(benchmark::State& state) {
  const Folder folder(posix_file_system(), data_dir());
  for (auto _ : state) {
    const CheckResult r = check_folder(folder, 1);
    if (r.findings.count() != 0) state.SkipWithError("the data has findings");
    benchmark::DoNotOptimize(r.ledger.records);
  }
}

// With the check that every statement now makes of the book it reads.
void BM_Statement(benchmark::State& state) {
  const BookSource book(data_dir(), posix_file_system());
  Invocation args;
  args.command = Command::statement;
  args.account = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    std::ostringstream out, err;
    if (statement_command(book, args, out, err) != 0) state.SkipWithError("no statement");
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ScanRecords)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CheckOnOneThread)->Unit(benchmark::kMillisecond)->MinTime(2);
// An account opened early and the last one, at the end of the master file.
BENCHMARK(BM_Statement)->Arg(1000)->Arg(accounts)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace kastero::back_office

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "kastero-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  kastero::back_office::data_dir() = pattern;
  kastero::write_generated_book(pattern, kastero::back_office::accounts,
                                kastero::back_office::entries);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(pattern);
  return 0;
}
