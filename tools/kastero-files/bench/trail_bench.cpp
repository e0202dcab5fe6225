// The reports of the audit trail on a book of 2,000 accounts and a trail of
// 50,000 deposits after their openings: history and day, which audit the
// trail they report from, and audit itself, against reading the trail and
// the files alone in the same run; and the audit of a ledger of which
// every entry was changed, where no record of the file is found in place,
// against the audit of the same book unchanged.
// The data is made in a fresh folder under /tmp and removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "book/audit_check.hpp"
#include "book/audit_trail.hpp"
#include "commands.hpp"
#include "files/posix_file_system.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"
#include "progress.hpp"
#include "trail_source.hpp"

namespace kastero::back_office {
namespace {

constexpr int32_t accounts = 2'000;
constexpr int deposits = 50'000;
const Date day{.day = 3, .month = 3, .year = 1997};

std::string& data_dir() {
  static std::string dir;
  return dir;
}

template <class Record>
void append(std::vector<unsigned char>& file, const Record& r) {
  unsigned char bytes[Record::size];
  encode(r, bytes);
  file.insert(file.end(), bytes, bytes + sizeof bytes);
}

void write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The files and the trail as the counter's saves would leave them.
void write_book(const std::filesystem::path& dir) {
  const Counter counter{.operator_name = "anil", .terminal = "/dev/pts/1", .host = "b7"};
  std::vector<AccountRecord> master;
  std::vector<unsigned char> ledger;
  std::ofstream trail(dir / trail_file_name, std::ios::binary);
  TrailEnd end;
  auto save = [&](const AuditEvent& e) {
    const std::string line = audit_line(e, counter, 857390000, end);
    trail << line << '\n';
    end = trail_end_after(end, line);
  };
  for (int32_t n = 1; n <= accounts; ++n) {
    master.push_back(make_account(n, "HOLDER", "ROAD", 500));
    const LedgerEntry opening = make_entry(n, day, 'D', "INITIAL", 0, 500, 500);
    append(ledger, opening);
    save({.change = Change::open,
          .account = n,
          .date = day,
          .after = master.back(),
          .entries = {opening},
          .verifier = "V"});
  }
  for (int i = 0; i < deposits; ++i) {
    AccountRecord& r = master[static_cast<std::size_t>(i * 7919 % accounts)];
    const AccountRecord before = r;
    r.balance += 1.25f;
    const LedgerEntry e = make_entry(r.account_no, day, 'D', "CASH", 0, 1.25f, r.balance);
    append(ledger, e);
    save({.change = Change::transaction,
          .account = r.account_no,
          .date = day,
          .before = before,
          .after = r,
          .entries = {e}});
  }
  std::vector<unsigned char> master_bytes;
  for (const AccountRecord& r : master) append(master_bytes, r);
  write_file(dir / master_file_name, master_bytes);
  write_file(dir / ledger_file_name, ledger);
  write_file(dir / data_lock_file_name, {});
}

// Baseline: the trail and both files read, as every trail command reads them.
void BM_ReadTrail(benchmark::State& state) {
  const BookSource book(data_dir(), posix_file_system());
  for (auto _ : state) {
    std::ostringstream err;
    const std::optional<BookImage> read = read_trail(book, err);
    if (!read) state.SkipWithError("cannot read the book");
    benchmark::DoNotOptimize(read);
  }
}

void BM_Audit(benchmark::State& state) {
  const BookSource book(data_dir(), posix_file_system());
  for (auto _ : state) {
    std::ostringstream out, err;
    Progress quiet;
    if (audit_command(book, Invocation{}, out, err, quiet) != 0)
      state.SkipWithError("the audit has findings");
    benchmark::DoNotOptimize(out);
  }
}

void BM_HistoryOfOneAccount(benchmark::State& state) {
  const BookSource book(data_dir(), posix_file_system());
  Invocation args;
  args.command = Command::history;
  args.of_account = 1;
  for (auto _ : state) {
    std::ostringstream out, err;
    if (history_command(book, args, out, err) != 0) state.SkipWithError("history failed");
    benchmark::DoNotOptimize(out);
  }
}

void BM_DayByOperator(benchmark::State& state) {
  const BookSource book(data_dir(), posix_file_system());
  Invocation args;
  args.command = Command::day;
  args.day = day;
  args.by_operator = true;
  for (auto _ : state) {
    std::ostringstream out, err;
    if (day_command(book, args, out, err) != 0) state.SkipWithError("day failed");
    benchmark::DoNotOptimize(out);
  }
}

// The audit of what was read, as it was read (the baseline of the next), or
// with every entry of the ledger changed: no entry is where the trail
// leaves it, and each is told.
void audit_in_memory(benchmark::State& state, bool changed) {
  const BookSource book(data_dir(), posix_file_system());
  std::ostringstream err;
  std::optional<BookImage> read = read_trail(book, err);
  if (!read) {
    state.SkipWithError("cannot read the book");
    return;
  }
  for (std::size_t at = LedgerEntry::size - 1; changed && at < read->book.ledger.size();
       at += LedgerEntry::size)
    read->book.ledger[at] ^= 0x01;
  std::size_t findings = 0;
  for (auto _ : state) {
    findings = audit(*read).size();
    benchmark::DoNotOptimize(findings);
  }
  state.counters["findings"] = static_cast<double>(findings);
}
void BM_AuditOfTheBookRead(benchmark::State& state) {
  audit_in_memory(state, false);
}
void BM_AuditOfAChangedLedger(benchmark::State& state) {
  audit_in_memory(state, true);
}

BENCHMARK(BM_ReadTrail)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Audit)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_HistoryOfOneAccount)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DayByOperator)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AuditOfTheBookRead)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AuditOfAChangedLedger)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace kastero::back_office

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kastero-trail-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  kastero::back_office::data_dir() = pattern;
  kastero::back_office::write_book(pattern);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(pattern);
  return 0;
}
