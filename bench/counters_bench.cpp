// Saves of many counters at once, against what the server and the disk
// allow, all in one run on one machine:
//
// - the database book: deposits through Book::post with 1 to 32 counters,
//   each a process with its own book and connection, on accounts of their
//   own and all on one account, against pgbench's built-in TPC-B script
//   with as many clients on the same server;
// - the folder book: the same with 1 to 16 counters, against SQLite in WAL
//   mode with synchronous=FULL doing the same deposit from as many
//   processes on the same disk, and the disk's flush latency;
// - a large book: the back office's check against cat of both files, copy
//   into a database against a binary COPY of the same rows, the first save
//   after the copy (its time and the counter's peak memory), and the list
//   of accounts on both books;
// - a replicated pair (a primary and a synchronous standby): saves a second
//   against one server, and the time from the primary's stop to the first
//   save done on the promoted standby.
//
// Every figure is min/median/max of the repeats, book and baseline taken
// in turn; at its end the program prints the table of goals from this run
// and writes every figure as JSON. The servers are its own (initdb in a
// temporary folder, a Unix socket there, no TCP, fsync on), and every book
// is made under /tmp and removed at the end.
//
//   counters_bench [--quick | --full] [--only folder,database,large,pair]
//                  [--window S] [--warmup S] [--repeats N] [--large-accounts N]
//                  [--json FILE] [--pg-bin DIR] [--pgbench FILE]
//
// --quick (the default) measures 2 s after 0.5 s of warm-up a point on a
// large book of 100,000 accounts, for trying it; --full 10 s after 2 s on
// 1,000,000 accounts and 10,000,000 entries, the figures to keep.

#include <libpq-fe.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "baselines.hpp"
#include "bench_support.hpp"
#include "binary_copy.hpp"
#include "book/database_book.hpp"
#include "book/database_images.hpp"
#include "book/database_schema.hpp"
#include "book/folder_book.hpp"
#include "book/pg_connection.hpp"
#include "fleet.hpp"
#include "generated_book.hpp"
#include "pg_servers.hpp"
#include "screens/screens.hpp"
#include "support/test_console.hpp"
#include "text/json.hpp"

#ifndef KASTERO_FILES_PROGRAM
// The build may define these three. They are fallbacks: --pg-bin and KASTERO_PG_BIN replace the
// server programs' folder, and --pgbench the last one.
#define KASTERO_FILES_PROGRAM "kastero-files"
#endif
#ifndef KASTERO_PG_PROGRAMS
#define KASTERO_PG_PROGRAMS "/usr/lib/postgresql/15/bin"
#endif
#ifndef KASTERO_PGBENCH_PROGRAM
// Empty means none named: have_pgbench is then false unless parse finds a pgbench beside the
// server programs.
#define KASTERO_PGBENCH_PROGRAM ""
#endif

namespace kastero::bench {
namespace {

namespace fs = std::filesystem;

// The day the generated book begins: no account has interest due then, so
// the balances stay finite however many deposits the runs make.
constexpr Date book_date{.day = 1, .month = 1, .year = 1997};
// Fleets on own accounts use accounts 1 to 32, one for each counter, so this must not fall below
// the largest counter count. The last account takes the save that starts the trail.
constexpr int32_t small_accounts = 1000;
constexpr int64_t small_entries = 10000;
// These counts are also the last part of the series keys, as in "database/own/8", and print_runs
// looks the series up by them. The 1, 8, 16 and 32 that goals() names must stay in the lists, or
// their rows turn to n/a.
constexpr int database_counters[] = {1, 2, 4, 8, 16, 32};
constexpr int folder_counters[] = {1, 2, 4, 8, 16};
// other_figures makes one row of the report for each of these, from the matching "pair/" and
// "one_server/" series.
constexpr int pair_counters[] = {1, 32};
// pgbench's branches table has `scale` rows, and every TPC-B transaction
// updates one of them: at scale 1 that row is one that every client waits
// for. At as many branches as the most clients, as pgbench asks, the
// clients mostly update rows of their own, as counters on their own
// accounts do.
constexpr int pgbench_scale = 32;
// The check's goal is on fewer cores than the 6 threads it reads with
// today: it is also timed held to this many.
constexpr int held_cores = 2;

// The choices of one run. Timing, flushes and large_accounts are settled by parse once all
// arguments are read, since their defaults depend on the mode.
struct Options {
  bool full = false;
  Timing timing;
  int repeats = 3;
  int flushes = 200;
  int32_t large_accounts = 100'000;
  std::set<std::string> only;
  fs::path json = "counters_bench.json";
  fs::path pg_programs = KASTERO_PG_PROGRAMS;
  fs::path pgbench = KASTERO_PGBENCH_PROGRAM;
  // An empty set stands for no --only on the command line, and so for every section.
  bool runs(const char* section) const { return only.empty() || only.contains(section); }
};

// Both are set at the start of run() before any section reads them. Fleet processes are forked
// later and inherit them; a program started with --child does not go through run() and must not
// rely on them.
Options options;
fs::path self_program;

// One deposit of 1, the same for both books, and the counterpart of the row SqliteCounter writes.
// Both dates are the fixed book date, so the result does not depend on the day the benchmark is
// run.
Posting deposit(int32_t account) {
  return Posting{.account = account,
                 .kind = 'D',
                 .particular = "CASH",
                 .amount = 1,
                 .date = book_date,
                 .interest_date = book_date};
}

double seconds_between(int64_t from_ns, int64_t to_ns) {
  return static_cast<double>(to_ns - from_ns) * 1e-9;
}

// Steady-clock time as a plain integer, so that it fits an atomic in shared memory. On Linux this
// clock is common to all processes of the machine, which lets failover compare a time taken in its
// child with one taken in the parent.
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// ------------------------------------------------------------ results

// One measurement of a step other than a fleet: a program run, a loop of
// flushes; its figures by name.
struct Measured {
  // False until the work has succeeded. Values may be filled in either way: of_steps and
  // paired_steps pass over a measurement that is not ok, while the JSON writes it out with its
  // error.
  bool ok = false;
  std::string error;
  std::map<std::string, double> values;
};

// Everything the sections measure ends up here, and the report and the JSON are made from it
// afterwards. Position in a vector is the number of the repeat, which the paired ratios rely on,
// so a failed repeat has to be stored too.
struct Results {
  // Fleets and pgbench runs by series ("database/own/8"), one per repeat.
  std::map<std::string, std::vector<RunFigures>> runs;
  // Other measurements by step name, such as "flush" or "first_save", again in the order of the
  // repeats.
  std::map<std::string, std::vector<Measured>> steps;
  std::vector<std::pair<std::string, std::string>> notes;  // what the run was
};
Results results;

// Kept for the report and the JSON, and shown at once so that a long run can be followed. Notes
// stay in the order they are made; a key used twice would appear twice.
void note(const std::string& key, const std::string& text) {
  results.notes.emplace_back(key, text);
  std::fprintf(stderr, "%s: %s\n", key.c_str(), text.c_str());
}

// NaN with a count of 0 stands for no figure at all. Text functions turn it into "n/a", and
// at_least and at_most into no verdict.
struct Spread {
  double min = std::nan(""), median = std::nan(""), max = std::nan("");
  int count = 0;
  bool known() const { return count > 0; }
};

// Works on its own copy, since it filters and sorts. NaN and infinity are dropped first: they
// stand for missing figures or a division by zero, and a NaN would also break the ordering
// std::sort needs. The values 4, 1, 3 and 2 give min 1, median (2 + 3) / 2 = 2.5 and max 4; with
// an odd number the median is the middle one.
Spread spread(std::vector<double> values) {
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.count = static_cast<int>(values.size());
  s.min = values.front();
  s.max = values.back();
  const std::size_t n = values.size();
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return s;
}

using RunValue = double (*)(const RunFigures&);
// This and the next four have the signature of RunValue, so that of_runs and paired can be told
// which figure to take from a run.
double saves_per_s(const RunFigures& f) {
  return f.saves_per_s;
}
double p50(const RunFigures& f) {
  return f.p50_ms;
}
double p99(const RunFigures& f) {
  return f.p99_ms;
}
// How far the slow saves lie from the usual one: a p50 of 2 ms and a p99 of 30 ms give 15. The
// ratio is taken within a run before the median over the repeats is.
double tail_ratio(const RunFigures& f) {
  return f.p99_ms / f.p50_ms;
}
// Divides by the saves of the whole run and not by those in the window, because the flushes are
// counted over the whole run. A figure below 1 means that commits shared flushes. Without the
// server's counter it is NaN, which spread drops.
double wal_per_save(const RunFigures& f) {
  return f.wal_syncs ? *f.wal_syncs / static_cast<double>(f.total) : std::nan("");
}

// Null when the series was not run, which the report uses to leave out its tables. The pointer is
// into `results` and is meant for reading once the measuring is done.
const std::vector<RunFigures>* series(const std::string& key) {
  const auto it = results.runs.find(key);
  return it == results.runs.end() ? nullptr : &it->second;
}

// Failed repeats are left out, so the count of the spread can be lower than the number of repeats;
// with none left the spread is unknown.
Spread of_runs(const std::string& key, RunValue value) {
  std::vector<double> values;
  if (const auto* runs = series(key))
    for (const RunFigures& f : *runs)
      if (f.ok) values.push_back(value(f));
  return spread(values);
}

// The ratio of two series, repeat by repeat: each repeat of the book was
// taken beside the same repeat of its baseline.
Spread paired(const std::string& key, RunValue value, const std::string& base_key,
              RunValue base_value) {
  // Both series are indexed by repeat, so a repeat that failed on either side drops its pair
  // without shifting the others. With 500 against 1000 saves/s and 600 against 1000 the ratios are
  // 0.5 and 0.6, and the spread is taken over these, not over the two medians.
  std::vector<double> ratios;
  const auto* a = series(key);
  const auto* b = series(base_key);
  if (a != nullptr && b != nullptr)
    for (std::size_t i = 0; i < std::min(a->size(), b->size()); ++i)
      if ((*a)[i].ok && (*b)[i].ok) ratios.push_back(value((*a)[i]) / base_value((*b)[i]));
  return spread(ratios);
}

// A measurement can be ok and still lack the name, since part of the names come from what the
// program printed; it is then passed over.
Spread of_steps(const std::string& key, const std::string& name) {
  std::vector<double> values;
  if (const auto it = results.steps.find(key); it != results.steps.end())
    for (const Measured& m : it->second)
      if (m.ok && m.values.contains(name)) values.push_back(m.values.at(name));
  return spread(values);
}

// The same pairing by repeat as paired(), for named values of two steps. "check" and "cat", for
// instance, are recorded once each in a turn of the same loop, so index i of one belongs to index
// i of the other.
Spread paired_steps(const std::string& key, const std::string& name, const std::string& base_key,
                    const std::string& base_name) {
  std::vector<double> ratios;
  const auto a = results.steps.find(key);
  const auto b = results.steps.find(base_key);
  if (a != results.steps.end() && b != results.steps.end())
    for (std::size_t i = 0; i < std::min(a->second.size(), b->second.size()); ++i) {
      // Both must be ok and hold their value; at() would throw on a name that is missing.
      const Measured& x = a->second[i];
      const Measured& y = b->second[i];
      if (x.ok && y.ok && x.values.contains(name) && y.values.contains(base_name))
        ratios.push_back(x.values.at(name) / y.values.at(base_name));
    }
  return spread(ratios);
}

// ------------------------------------------------------------ text

std::string fixed(double v, int decimals) {
  // Catches NaN and infinity here, so that a missing figure reads "n/a" wherever it is printed.
  if (!std::isfinite(v)) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// A figure with a sensible number of digits for its size.
std::string figure(double v) {
  // The decimals shrink as the number grows: 1234.5 is shown without any, 12.34 as 12.3, 1.234 as
  // 1.23, 0.5 as 0.500 and 0.0712 as 0.0712. The size is taken without the sign.
  if (!std::isfinite(v)) return "n/a";
  const double a = std::fabs(v);
  return fixed(v, a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : a >= 0.1 ? 3 : 4);
}

std::string three(const Spread& s) {
  if (!s.known()) return "n/a";
  return figure(s.min) + " / " + figure(s.median) + " / " + figure(s.max);
}

// The form of the goal tables, median first, since the median is what at_least and at_most judge.
std::string median_of(const Spread& s) {
  if (!s.known()) return "n/a";
  return figure(s.median) + " [" + figure(s.min) + ", " + figure(s.max) + "]";
}

// Counted in characters, not bytes: the table holds a few of UTF-8.
std::size_t width_of(const std::string& text) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The sign ÷ takes
  // two bytes, one of which is a continuation, so it counts as one column.
  std::size_t shown = 0;
  for (const unsigned char c : text) shown += (c & 0xC0) != 0x80;
  return shown;
}

// Used in place of printf's own field width, which counts bytes and would leave rows with a ÷ in
// them one column short. Text wider than the field is returned whole.
std::string padded(const std::string& text, std::size_t width) {
  const std::size_t shown = width_of(text);
  return text + std::string(width > shown ? width - shown : 0, ' ');
}

// ------------------------------------------------------------ JSON

std::string jnum(double v) {
  return json::number(v);
}
std::string jstr(std::string_view s) {
  return json::quoted(s);
}
// The names are quoted here but the values are put in as they stand, so a value must already be
// JSON: text goes through jstr and numbers through jnum first. No members gives {}. Order is kept,
// and equal names are not merged.
std::string jobj(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i)
    out += (i ? ", " : "") + jstr(members[i].first) + ": " + members[i].second;
  return out + "}";
}
// As with jobj, the items must be finished JSON.
std::string jarr(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}
std::string jspread(const Spread& s) {
  return jobj({{"min", jnum(s.min)}, {"median", jnum(s.median)}, {"max", jnum(s.max)}});
}

// ------------------------------------------------------------ programs

std::map<std::string, double> key_values(const std::string& output) {
  // Picks out lines such as "first_s=0.012" and passes over the rest, since a program's output may
  // hold other text. The key must be made of lower-case letters and underscores and the whole rest
  // of the line must be a number; "rows=12 ok" is dropped because of what follows the number. A
  // key printed twice keeps its last value.
  std::map<std::string, double> values;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string key = line.substr(0, eq);
    if (!std::all_of(key.begin(), key.end(), [](char c) { return std::islower(c) || c == '_'; }))
      continue;
    char* end = nullptr;
    const double v = std::strtod(line.c_str() + eq + 1, &end);
    if (end != line.c_str() + eq + 1 && *end == '\0') values[key] = v;
  }
  return values;
}

// This process's peak resident memory (VmHWM), in MB.
double own_peak_rss_mb() {
  // The kernel gives the figure in kB, so it is divided by 1024. The 6 is the length of "VmHWM:",
  // and strtod skips the blanks after it. NaN comes back when the line or the file is not there.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024;
  return std::nan("");
}

// A program's run as a measurement: its wall time, CPU time and peak
// memory, with what it printed as key=value. A process started from this
// one has its peak memory counted from this one's at the start (the
// kernel takes the high-water mark of the memory it leaves at exec); that
// floor is kept beside it, and the benchmark's own children tell their
// own peak instead.
Measured measured_run(const Ran& ran, bool ok) {
  Measured m;
  m.ok = ok;
  // Cut to 2000 characters, since the text goes to the terminal and into the JSON.
  if (!ok) m.error = ran.output.substr(0, 2000);
  m.values["seconds"] = ran.seconds;
  m.values["cpu_seconds"] = ran.cpu_seconds;
  m.values["peak_rss_mb"] = static_cast<double>(ran.peak_rss_kb) / 1024;
  m.values["peak_rss_floor_mb"] = own_peak_rss_mb();
  // This has to come last: a child that prints its own peak_rss_mb replaces the figure set above,
  // which can include memory inherited from this process.
  for (const auto& [key, value] : key_values(ran.output)) m.values[key] = value;
  return m;
}

// Starts this same program again with --child, which main hands to child_main. A new program has a
// memory peak of its own, where a plain fork would carry this one's data along. The child prints
// key=value lines, and measured_run adds them to the wall and CPU time.
Measured run_child(const std::vector<std::string>& arguments, const fs::path& log) {
  std::vector<std::string> words = {self_program.string(), "--child"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const Ran ran = run_program(words, log);
  return measured_run(ran, ran.ok());
}

// Shows the measurement and stores it, also when it failed, so that the repeats of two steps stay
// side by side for paired_steps.
void record(const std::string& key, Measured m) {
  if (!m.ok) {
    std::fprintf(stderr, "  %s failed: %s\n", key.c_str(), m.error.c_str());
  } else {
    std::fprintf(stderr, "  %-26s", key.c_str());
    for (const auto& [name, value] : m.values)
      std::fprintf(stderr, " %s=%.4g", name.c_str(), value);
    std::fprintf(stderr, "\n");
  }
  results.steps[key].push_back(std::move(m));
}

// The same for fleets and pgbench runs: a failed one keeps its place in the series for paired(),
// and print_runs lists its error under the table.
void record(const std::string& key, RunFigures f) {
  if (f.ok)
    std::fprintf(stderr, "  %-26s %8.0f saves/s  p50 %7.2f ms  p99 %7.2f ms\n", key.c_str(),
                 f.saves_per_s, f.p50_ms, f.p99_ms);
  else
    std::fprintf(stderr, "  %-26s failed: %s\n", key.c_str(), f.error.c_str());
  results.runs[key].push_back(std::move(f));
}

// ------------------------------------------------------------ data

// Copies a folder's files into a new folder, each flushed, so that a run
// does not pay for the copy's writes.
void copy_folder(const fs::path& from, const fs::path& to) {
  std::error_code ignored;
  // The target is emptied first, so that nothing a previous run wrote there, beyond the files that
  // are copied over, is found by the next one.
  fs::remove_all(to, ignored);
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    // One level is copied; folders and other special entries are left out.
    if (!entry.is_regular_file()) continue;
    const fs::path target = to / entry.path().filename();
    fs::copy_file(entry.path(), target);
    // A descriptor opened for reading is enough for fdatasync on Linux. If the file cannot be
    // opened or flushed the copy still stands, and what is lost is that its writes may fall into
    // the measured run.
    const int fd = ::open(target.c_str(), O_RDONLY);
    if (fd >= 0) {
      (void)::fdatasync(fd);
      ::close(fd);
    }
  }
}

// Reads both files whole into memory, which suits the small book; the large one goes into the
// database through programs of their own. A file that cannot be opened gives an empty vector here,
// not an error.
FileImages read_images(const fs::path& folder) {
  const auto whole = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
  };
  return {.master = whole(folder / master_file_name), .ledger = whole(folder / ledger_file_name)};
}

// The small book every fleet starts from, made once: the generated files
// with one save, so that the trail has begun and no run takes stock.
struct SmallBook {
  // Source for the SQLite file and for the database import, which must begin without the first
  // save.
  fs::path pristine;  // the generated files alone
  fs::path folder;    // with the first save
};

SmallBook make_small_book(const TempFolder& data) {
  SmallBook book{.pristine = data.sub("small-pristine"), .folder = data.sub("small-folder")};
  // The book is generated once and copied, so both folders hold the same records and differ by the
  // first save alone.
  write_generated_book(book.pristine.string(), small_accounts, small_entries);
  copy_folder(book.pristine, book.folder);
  {
    // Lives in a block of its own, so that the book is destroyed before the folder is copied for
    // the runs. The save goes to the last account, which the fleets do not use.
    FolderBook folder_book(Folder(posix_file_system(), book.folder.string()));
    if (folder_book.start() != FolderBook::Start::ready ||
        folder_book.post(deposit(small_accounts)) != Saved::done)
      throw std::runtime_error("the small folder book takes no save");
  }
  return book;
}

// A book made in the database, as kastero-files init makes it; its saves
// dated as the counters say, for the benchmark's fixed dates.
void init_book(const std::string& address) {
  // The conditions are tried in order and stop at the first failure, so the settings are not
  // touched when the connection or the set-up failed. `why` and the connection's own error are
  // both in the message, since it depends on the step which of them says something.
  pg::Connection c;
  std::string why;
  db::Initialised done;
  if (!c.open(address, why) || !db::initialise_book(c, done, why) ||
      !c.exec("UPDATE public.kastero_settings SET dates = 'client'").ok())
    throw std::runtime_error("the book cannot be set up: " + why + c.error());
}

// The database the database fleets start from, on `server`: the same
// records, and the same first save.
void make_book_template(const PgServer& server, const SmallBook& small, const std::string& name) {
  // The order is fixed: the book's tables must be there before the import, and the import must
  // precede the first save, as the folder book's save also came after its records.
  server.sql("CREATE DATABASE " + name);
  const std::string address = server.address(name);
  init_book(address);
  std::string error;
  const ImportResult imported =
      write_file_images(address, read_images(small.pristine), false, error);
  if (imported.outcome != Imported::done)
    throw std::runtime_error("the small book cannot be put into the database: " + error);
  {
    // The block ends the book's connection before the database is used as a template: PostgreSQL
    // refuses to copy a database that another session is connected to.
    const std::unique_ptr<DatabaseBook> book = open_database_book(address, error);
    if (!book || book->post(deposit(small_accounts)) != Saved::done)
      throw std::runtime_error("the small database book takes no save: " + error);
  }
  // Done once here, so that every copy starts with fresh statistics and visibility information
  // instead of paying for them within a run. VACUUM cannot run inside a transaction block.
  server.sql("VACUUM ANALYZE", name);
}

// The counter is for the whole server and grows from run to run, so callers take differences.
// Where the query fails, as on a server without this view, there is no value and the report shows
// n/a instead of stopping.
std::optional<double> wal_syncs(const PgServer& server) {
  try {
    return std::strtod(server.sql("SELECT wal_sync FROM pg_stat_wal").c_str(), nullptr);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The server's WAL flushes over `run`, read once the statistics of the
// processes that ended are in (the WAL writer reports every 200 ms).
template <class Run>
RunFigures with_wal_syncs(const PgServer& server, Run run) {
  // For 1000 before and 1800 after, the run is given 800 flushes; wal_per_save then divides them
  // by the run's saves. Since the counter is server-wide, nothing else may be writing to the
  // server meanwhile.
  const std::optional<double> before = wal_syncs(server);
  RunFigures f = run();
  // Twice the reporting interval of the WAL writer. Read sooner, the second figure could lack the
  // last flushes of the run.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const std::optional<double> after = wal_syncs(server);
  if (before && after) f.wal_syncs = *after - *before;
  return f;
}

// Opens the connection in the process that calls it, which has to be the counter's own: a libpq
// connection must not be shared across a fork. A null result tells that the book could not be
// opened. The closure keeps the book, and so the connection, alive.
Save database_deposits(const std::string& address, int32_t account) {
  std::string error;
  std::shared_ptr<DatabaseBook> book = open_database_book(address, error);
  if (!book) return nullptr;
  return [book, account] { return book->post(deposit(account)) == Saved::done; };
}

// A database book's fleet on a new database made from the template.
RunFigures database_fleet(const PgServer& server, const std::string& template_name, int counters,
                          bool one_account) {
  // A copy for every run, so that no run meets the rows, dead versions or table growth left by the
  // one before. Both this and the DROP below need the database named to have no other session on
  // it, so the fleet's connections must be gone when run_fleet returns.
  server.sql("CREATE DATABASE book_run TEMPLATE " + template_name);
  const std::string address = server.address("book_run");
  RunFigures f = with_wal_syncs(server, [&] {
    return run_fleet(counters, options.timing, [&](int index) {
      // Counters are numbered from 0 and accounts from 1: on own accounts counter 0 saves to
      // account 1 and counter 31 to account 32, while with `one_account` all wait for the same
      // row.
      return database_deposits(address, one_account ? 1 : 1 + index);
    });
  });
  server.sql("DROP DATABASE book_run");
  return f;
}

// ------------------------------------------------------------ the disk

Measured flush_loop(const fs::path& folder, int count) {
  // Writes the same 64 bytes at offset 0 again and again, so after the first round the file no
  // longer grows and a flush has little but the data to carry. Each round is timed by itself for
  // the percentiles and the whole loop for the mean.
  const fs::path file = folder / "flush-probe";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Measured m;
  if (fd < 0) {
    m.error = "cannot make " + file.string();
    return m;
  }
  char bytes[64] = {};
  std::vector<float> each;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    // A different byte each time, so the content of the block really changes.
    bytes[0] = static_cast<char>(i);
    const auto one = Clock::now();
    if (::pwrite(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes) ||
        ::fdatasync(fd) != 0) {
      m.error = "write or fdatasync failed";
      ::close(fd);
      return m;
    }
    each.push_back(static_cast<float>(seconds_since(one)));
  }
  const double elapsed = seconds_since(start);
  ::close(fd);
  fs::remove(file);
  // percentile is given sorted values here, as everywhere in this program.
  std::sort(each.begin(), each.end());
  m.ok = true;
  // Seconds to milliseconds: 200 rounds in 0.1 s make a mean of 0.5 ms.
  m.values["mean_ms"] = elapsed / count * 1e3;
  m.values["p50_ms"] = percentile(each, 0.5) * 1e3;
  m.values["p99_ms"] = percentile(each, 0.99) * 1e3;
  return m;
}

// ------------------------------------------------------------ sections

void folder_section(const TempFolder& data, const SmallBook& small) {
  std::fprintf(stderr, "== the folder book against SQLite WAL synchronous=FULL\n");
  // Taken before the fleets, on the same temporary folder their books are in; the report derives
  // its ceiling from this mean.
  for (int r = 0; r < options.repeats; ++r)
    record("flush", flush_loop(data.path(), options.flushes));
  note("sqlite", std::string("SQLite ") + sqlite3_libversion() +
                     ", journal_mode=WAL, synchronous=FULL, a minute's busy_timeout; each process "
                     "on its own connection: BEGIN IMMEDIATE, read the account, add an entry, "
                     "update the balance, COMMIT, on the same records as the books'. A write locks "
                     "the whole file, so it runs on own accounts only");
  const fs::path sqlite_template = data.path() / "sqlite-template.db";
  // Made from the files without the first save, as SQLite has no trail to begin. It is built once
  // and copied for the runs.
  make_sqlite_book(sqlite_template, small.pristine);
  const fs::path run_folder = data.path() / "folder-run";
  const fs::path run_db = data.path() / "sqlite-run.db";
  // One repeat is own accounts, then one account, then SQLite, before the next repeat begins. A
  // change in the machine's speed over time so falls on book and baseline alike, and their ratio
  // for the repeat stays fair.
  for (const int n : folder_counters) {
    for (int r = 0; r < options.repeats; ++r) {
      for (const bool one : {false, true}) {
        // Each fleet gets a new copy, because deposits lengthen the ledger and would make later
        // runs work on a larger book.
        copy_folder(small.folder, run_folder);
        record("folder/" + std::string(one ? "one" : "own") + "/" + std::to_string(n),
               run_fleet(n, options.timing, [&](int index) -> Save {
                 // Runs once for every counter and opens a book of its own for it. A book that is
                 // not ready gives a null Save, so the failure does not pass for a slow counter.
                 auto book =
                     std::make_shared<FolderBook>(Folder(posix_file_system(), run_folder.string()));
                 if (book->start() != FolderBook::Start::ready) return nullptr;
                 const int32_t account = one ? 1 : 1 + index;
                 return [book, account] { return book->post(deposit(account)) == Saved::done; };
               }));
      }
      std::error_code ignored;
      fs::remove_all(run_folder, ignored);
      // The template was checkpointed into its one file, so copying that file takes the whole
      // database along.
      fs::copy_file(sqlite_template, run_db, fs::copy_options::overwrite_existing);
      record("sqlite/" + std::to_string(n), run_fleet(n, options.timing, [&](int index) {
               return sqlite_deposits(run_db, 1 + index);
             }));
      // The empty string is the database itself. The other two belong to it: a WAL left behind
      // would lie beside the next copy, which it does not match.
      for (const char* end : {"", "-wal", "-shm"}) fs::remove(run_db.string() + end, ignored);
    }
  }
}

bool have_pgbench() {
  // X_OK asks whether this user may run it, so a path that exists but is not executable counts as
  // absent.
  return !options.pgbench.empty() && access(options.pgbench.c_str(), X_OK) == 0;
}

// Measures the book on own accounts and on one account, then pgbench at both scales, within each
// repeat. Without pgbench the book's runs still take place and the ratios come out as n/a. Needs
// "book_template" on the server.
void database_section(const TempFolder& data, const PgServer& server) {
  std::fprintf(stderr, "== the database book against pgbench TPC-B\n");
  const bool pgbench = have_pgbench();
  if (pgbench) {
    note("pgbench_scale",
         "TPC-B at scale " + std::to_string(pgbench_scale) +
             ": every transaction updates one of `scale` branch rows, and at scale 1 that row "
             "is one that every client waits for; with as many branches as the most clients, "
             "as pgbench's own advice has it, the clients mostly update rows of their own, as "
             "counters on their own accounts do. Scale 1 is run beside it for the one-row case");
    note("pgbench_clients",
         "pgbench's clients are its threads (-j as -c), connected before they start together; "
         "the window is taken from its per-transaction log (-l) as a fleet's is, from the start "
         "of the first transaction, the warm-up left out; by default it vacuums its small "
         "tables before each run, as every book run starts on a new copy");
    // Both databases are filled once, before any measuring, and used for all client counts. Unlike
    // a missing pgbench, one that is there but cannot fill its tables ends the program.
    for (const int scale : {pgbench_scale, 1}) {
      const std::string name = "pgbench_s" + std::to_string(scale);
      const Ran init = init_pgbench(options.pgbench, server, name, scale, data.path() / "init.log");
      if (!init.ok()) throw std::runtime_error("pgbench -i failed:\n" + init.output);
      note("pgbench_init_s" + std::to_string(scale), "pgbench -i -q -s " + std::to_string(scale) +
                                                         " " + name + " in " +
                                                         fixed(init.seconds, 1) + " s");
    }
  } else {
    note("pgbench",
         "not found (" +
             (options.pgbench.empty() ? std::string("none named") : options.pgbench.string()) +
             "): the pgbench figures are n/a; install postgresql-contrib, or give "
             "--pgbench");
  }
  // Overwritten by every run_pgbench call; the note after the loops shows the last.
  std::string command;
  for (const int n : database_counters) {
    for (int r = 0; r < options.repeats; ++r) {
      for (const bool one : {false, true})
        record("database/" + std::string(one ? "one" : "own") + "/" + std::to_string(n),
               database_fleet(server, "book_template", n, one));
      if (!pgbench) continue;
      for (const int scale : {pgbench_scale, 1}) {
        double tps = 0;
        // run_pgbench needs the log prefix to itself, and empties the folder it is given, so that
        // folder must hold nothing else.
        RunFigures f = with_wal_syncs(server, [&] {
          return run_pgbench(options.pgbench, server, "pgbench_s" + std::to_string(scale), n,
                             options.timing, data.path() / "pgbench-logs", command, tps);
        });
        record((scale == 1 ? "pgbench_scale1/" : "pgbench/") + std::to_string(n), std::move(f));
        // pgbench's own figure, over its whole run, is kept apart from the one computed for the
        // window. It is pushed directly, so it goes into the JSON without a line on the terminal.
        results.steps["pgbench_reported_tps/" + std::to_string(scale) + "/" + std::to_string(n)]
            .push_back(Measured{.ok = true, .error = {}, .values = {{"tps", tps}}});
      }
    }
  }
  if (pgbench)
    note("pgbench_command", command +
                                " (the last run; -h the server's socket folder, and the log"
                                " into a scratch folder)");
}

// Generates the big folder once and runs four comparisons on it: check against cat, copy against
// binary COPY, the first saves, and the lists. Programs are started for the work, so that their
// CPU time and memory can be told apart from this process's. Needs "book_template" on the server
// for the small first save.
void large_section(const TempFolder& data, const PgServer& server) {
  const int32_t accounts = options.large_accounts;
  // Ten entries an account: 100,000 accounts make 1,000,000 entries. The product is made in 64
  // bits.
  const int64_t entries = int64_t{10} * accounts;
  std::fprintf(stderr, "== a large book: %d accounts, %lld entries\n", accounts,
               static_cast<long long>(entries));
  const fs::path large = data.sub("large");
  {
    const auto start = Clock::now();
    write_generated_book(large.string(), accounts, entries);
    note("large_book", std::to_string(accounts) + " accounts, " + std::to_string(entries) +
                           " entries, made in " + fixed(seconds_since(start), 1) + " s");
  }
  const fs::path master = large / master_file_name;
  const fs::path ledger = large / ledger_file_name;
  const fs::path log = data.path() / "program.log";
  // The back office's check against cat, both from the page cache.
  (void)run_program({"cat", master.string(), ledger.string()}, log, "/", "/dev/null");
  // cat, check and the held check are taken in turn, so that each check can be divided by the cat
  // of its own repeat. The unrecorded cat above has already brought the files into the page cache,
  // and without it the first repeat would time the disk.
  for (int r = 0; r < options.repeats; ++r) {
    Ran cat = run_program({"cat", master.string(), ledger.string()}, log, "/", "/dev/null");
    record("cat", measured_run(cat, cat.ok()));
    Ran check =
        run_program({KASTERO_FILES_PROGRAM, "check", large.string()}, log, "/", "/dev/null");
    record("check", measured_run(check, check.ok()));
    // This program goes between: its "held" mode narrows the CPU affinity and then becomes the
    // check by exec, which keeps the affinity. Time and CPU are therefore those of the check, plus
    // a short start.
    Ran held = run_program({self_program.string(), "--child", "held", std::to_string(held_cores),
                            KASTERO_FILES_PROGRAM, "check", large.string()},
                           log, "/", "/dev/null");
    record("check_held", measured_run(held, held.ok()));
  }
  // copy into a database against a binary COPY of the same rows; the
  // first save on the copy; the last copy kept for the list.
  const double rows = static_cast<double>(accounts) + static_cast<double>(entries);
  // Every copy goes into a database of its own that was just set up. The binary COPY gets the same
  // set-up, so both load into the same tables.
  for (int r = 0; r < options.repeats; ++r) {
    const std::string copy_db = "large_copy_" + std::to_string(r);
    server.sql("CREATE DATABASE " + copy_db);
    init_book(server.address(copy_db));
    Ran copied =
        run_program({KASTERO_FILES_PROGRAM, "copy", large.string(), server.address(copy_db)}, log);
    Measured copy = measured_run(copied, copied.ok());
    // Rows are accounts plus entries: 1,100,000 for the quick book, so a copy of 5 s makes 220,000
    // rows a second.
    copy.values["rows_per_s"] = rows / copied.seconds;
    record("copy", std::move(copy));
    server.sql("CREATE DATABASE large_binary");
    init_book(server.address("large_binary"));
    Measured binary =
        run_child({"binary-copy", large.string(), server.address("large_binary")}, log);
    // `seconds` is the wall time of the whole child, its start and connection included, as it is
    // for the copy it is set against.
    binary.values["rows_per_s"] = rows / binary.values["seconds"];
    record("binary_copy", std::move(binary));
    server.sql("DROP DATABASE large_binary");
    // Must come before anything else saves to the copy, or it would not be the first save. After a
    // failed copy there is nothing to save to, and no measurement is made.
    if (copied.ok()) record("first_save", run_child({"first-save", server.address(copy_db)}, log));
    // All copies but that of the last repeat are dropped at once, which bounds the disk space; the
    // last is kept for the lists below.
    if (r + 1 < options.repeats) server.sql("DROP DATABASE " + copy_db);
  }
  // A counter's memory when its first save takes stock of nothing.
  for (int r = 0; r < options.repeats; ++r) {
    // The template already holds a save, so this shows the memory of an ordinary counter, the
    // yardstick for the first save after a copy.
    server.sql("CREATE DATABASE small_first TEMPLATE book_template");
    record("small_first_save", run_child({"first-save", server.address("small_first")}, log));
    server.sql("DROP DATABASE small_first");
  }
  // The numbering starts at 0, so the last copy carries repeats - 1.
  const std::string kept = "large_copy_" + std::to_string(options.repeats - 1);
  for (int r = 0; r < options.repeats; ++r) {
    record("list_folder", run_child({"list-folder", large.string()}, log));
    record("list_database", run_child({"list-database", server.address(kept)}, log));
  }
  server.sql("DROP DATABASE " + kept);
  std::error_code ignored;
  fs::remove_all(large, ignored);
}

// ------------------------------------------------------------ the pair

std::vector<std::string> server_settings(const char* shared_buffers) {
  // Durability is fully on, so that a commit has to wait for a real flush. The large WAL size and
  // the long checkpoint interval keep checkpoints rare during the short windows. 100 connections
  // leave room for the largest fleet of 32.
  return {"fsync=on",
          "synchronous_commit=on",
          "full_page_writes=on",
          "wal_sync_method=fdatasync",
          std::string("shared_buffers=") + shared_buffers,
          "max_connections=100",
          "max_wal_size=8GB",
          "checkpoint_timeout=30min"};
}

std::string join(const std::vector<std::string>& words, const char* between) {
  std::string out;
  // The separator is put in front of a word once there is something before it, so there is none at
  // either end.
  for (const std::string& w : words) out += (out.empty() ? "" : between) + w;
  return out;
}

// Used twice, and both must agree: the standby gives it as its name, and the primary looks for it
// in synchronous_standby_names.
constexpr const char* standby_name = "kastero_standby";

void wait_for(const std::function<bool()>& condition, const char* what) {
  // 600 tries 100 ms apart, so a minute and whatever the condition itself takes. It throws instead
  // of returning false, so callers can go on as if the condition holds.
  for (int i = 0; i < 600; ++i) {
    if (condition()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error(std::string("gave up waiting for ") + what);
}

// The primary's commits wait for the standby, or for nothing.
void set_synchronous(const PgServer& primary, bool on) {
  const std::string names = on ? standby_name : "";
  // ALTER SYSTEM only writes the setting to a file and the reload takes effect a little later,
  // which is why the value is polled before going on. The empty list of names makes commits wait
  // for no standby.
  primary.sql("ALTER SYSTEM SET synchronous_standby_names = '" + names + "'");
  primary.sql("SELECT pg_reload_conf()");
  wait_for([&] { return primary.sql("SHOW synchronous_standby_names") == names; },
           "the primary's new settings");
  if (on)
    wait_for(
        [&] {
          return primary.sql(
                     "SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'") == "1";
        },
        "the standby to be synchronous");
}

// The same settings as the primary of the pair, so that neither server is held back by a different
// configuration.
std::vector<std::string> standby_settings() {
  std::vector<std::string> s = server_settings("256MB");
  s.push_back(std::string("cluster_name=") + standby_name);  // its name to the primary
  s.push_back("hot_standby=on");
  return s;
}

// Borrowed pointers: the servers belong to the PgServers they were made in and must be given back
// to it with remove().
struct Pair {
  PgServer* primary;
  PgServer* standby;
};

// The book is made first, so that the standby begins with it. Synchronous commit is switched on
// last: with no standby attached the commits of the set-up would wait without end. The tag keeps
// the names of several pairs apart.
Pair make_pair(PgServers& servers, const SmallBook& small, const std::string& tag) {
  PgServer& primary = servers.make("primary" + tag);
  primary.start(server_settings("256MB"));
  make_book_template(primary, small, "book_template");
  PgServer& standby = servers.make_standby("standby" + tag, primary);
  standby.start(standby_settings());
  set_synchronous(primary, true);
  return {&primary, &standby};
}

// The time from the primary's stop to the first save done on the
// promoted standby, by a counter whose address names both servers and
// asks for the one that takes writes; a save that fails is tried again
// 10 ms later, as an operator would soon try again.
Measured failover(PgServers& servers, const SmallBook& small, int round) {
  // A child saves in a loop on one connection address while the parent stops the primary and
  // promotes the standby; times pass between them through shared memory. Every round makes a pair
  // of its own, since a promoted standby cannot go back to following.
  Measured m;
  const Pair pair = make_pair(servers, small, "_failover_" + std::to_string(round));
  const std::string address =
      "postgresql:///book_template?host=" + pair.primary->socket_folder().string() + "," +
      pair.standby->socket_folder().string() + "&user=postgres&target_session_attrs=read-write";
  // Atomics, as two processes read and write them at the same time. A 0 in the time fields stands
  // for "not yet", and `ready` becomes 1 or -1 once the child has tried to connect.
  struct Shared {
    std::atomic<int64_t> stop_returned{0}, first_done{0};
    std::atomic<long> saves{0}, failures{0};
    std::atomic<int> ready{0}, finish{0};
  };
  // Shared and anonymous, so that parent and child see the same memory after the fork; ordinary
  // memory would be copied and the child's results lost to the parent.
  void* memory =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
  auto* shared = new (memory) Shared;
  const pid_t child = fork();
  if (child == 0) {
    std::string error;
    std::unique_ptr<DatabaseBook> book = open_database_book(address, error);
    shared->ready = book ? 1 : -1;
    // _exit ends the child without running the exit handlers it inherited. One of them, from
    // TempFolder, would delete the data folder the parent still uses.
    if (!book) _exit(2);
    while (shared->finish == 0) {
      const int64_t began = now_ns();
      const bool made = book->post(deposit(1)) == Saved::done;
      const int64_t done = now_ns();
      // Failures are expected between the stop and the promotion. The same book object is used
      // again, so reconnecting is left to it.
      if (!made) {
        ++shared->failures;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      ++shared->saves;
      const int64_t stopped = shared->stop_returned;
      // The time before the post is what counts: a save begun before the stop could still have
      // been answered by the old primary. first_done is written once, by the first save that
      // qualifies.
      if (stopped != 0 && began > stopped && shared->first_done == 0) shared->first_done = done;
    }
    book.reset();
    _exit(0);
  }
  wait_for([&] { return shared->ready != 0; }, "the counter to connect");
  if (shared->ready == 1) {
    // A second of ordinary saves first; `before` must come out above 0, which shows that the
    // counter worked on the pair before the primary was stopped.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long before = shared->saves;
    const int64_t stop_issued = now_ns();
    // An immediate stop ends the server without a clean shutdown, much like a crash. The standby
    // is promoted after the stop has returned, so the two do not take writes side by side.
    pair.primary->stop("immediate");
    shared->stop_returned = now_ns();
    pair.standby->promote();
    const int64_t promoted = now_ns();
    // 6000 waits of 10 ms, a minute in all, for the child to report its first save.
    for (int i = 0; i < 6000 && shared->first_done == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m.ok = shared->first_done != 0 && before > 0;
    if (!m.ok) m.error = "no save was done on the promoted standby within a minute";
    // Counted from when the stop was asked for, so the stop itself is in it. The next two values
    // are parts of that time: the stop, and the promotion from there on.
    m.values["seconds"] = seconds_between(stop_issued, shared->first_done);
    m.values["stop_seconds"] = seconds_between(stop_issued, shared->stop_returned);
    m.values["promote_seconds"] = seconds_between(shared->stop_returned, promoted);
    m.values["failed_saves"] = static_cast<double>(shared->failures);
  } else {
    m.error = "the counter could not connect to the pair";
  }
  // Tells the child's loop to end. The child is waited for before the memory is unmapped and the
  // servers are removed, so that it has finished with both.
  shared->finish = 1;
  (void)waitpid(child, nullptr, 0);
  munmap(memory, sizeof(Shared));
  servers.remove(*pair.standby);
  servers.remove(*pair.primary);
  return m;
}

// Measures one primary with and without its standby, in turn, and then the failovers on pairs of
// their own. The first pair is removed before these begin, so its servers do not compete with
// theirs.
void pair_section(PgServers& servers, const SmallBook& small) {
  std::fprintf(stderr, "== a primary with a synchronous standby against one server\n");
  const Pair pair = make_pair(servers, small, "");
  for (const int n : pair_counters) {
    for (int r = 0; r < options.repeats; ++r) {
      record("pair/" + std::to_string(n), database_fleet(*pair.primary, "book_template", n, false));
      // The same server alone: the standby stopped, no commit waits for it.
      set_synchronous(*pair.primary, false);
      pair.standby->stop("fast");
      record("one_server/" + std::to_string(n),
             database_fleet(*pair.primary, "book_template", n, false));
      pair.standby->start(standby_settings());
      set_synchronous(*pair.primary, true);
    }
  }
  servers.remove(*pair.standby);
  servers.remove(*pair.primary);
  for (int r = 0; r < options.repeats; ++r) record("failover", failover(servers, small, r));
}

// ------------------------------------------------------------ the report

struct Goal {
  // One row of the goal tables, all as finished text except `met` and `value`, which the JSON also
  // needs.
  std::string figure;
  std::string now;  // as the issue measured it
  std::string goal;
  std::string measured;
  // Empty when there is no verdict: the figure was not measured, or the row has no goal.
  std::optional<bool> met;
  Spread value;
};

// The median decides, not the best or the worst repeat: 0.4, 0.55 and 0.6 meet a goal of 0.5.
// Without a figure there is no verdict, which is not the same as a goal missed.
std::optional<bool> at_least(const Spread& s, double goal) {
  if (!s.known()) return std::nullopt;
  return s.median >= goal;
}
std::optional<bool> at_most(const Spread& s, double goal) {
  if (!s.known()) return std::nullopt;
  return s.median <= goal;
}

// 1M, 100k: a count as the issue writes it.
std::string short_count(int64_t n) {
  // Only exact multiples are shortened: 1,000,000 becomes 1M and 100,000 becomes 100k, while 1,500
  // stays 1500.
  if (n % 1'000'000 == 0) return std::to_string(n / 1'000'000) + "M";
  if (n % 1'000 == 0) return std::to_string(n / 1'000) + "k";
  return std::to_string(n);
}

// 1M/10M: accounts and entries of the large book.
std::string size_label() {
  return short_count(options.large_accounts) + "/" +
         short_count(int64_t{10} * options.large_accounts);
}

// Builds the rows from whatever was measured. Sections left out by --only give unknown spreads, so
// their rows are still there with n/a. Both the report and the JSON call it, so it must change
// nothing in `results`.
std::vector<Goal> goals() {
  std::vector<Goal> g;
  // For rows whose figure is one spread. Verdicts are passed in, since part of the goals are lower
  // bounds and part upper ones.
  const auto ratio_row = [&](std::string fig, std::string now, std::string goal, Spread s,
                             std::optional<bool> met) {
    g.push_back({std::move(fig), std::move(now), std::move(goal), median_of(s), met, s});
  };
  Spread s = paired("database/own/32", saves_per_s, "pgbench/32", saves_per_s);
  ratio_row("database book, 32 counters, saves/s ÷ pgbench TPC-B 32 clients", "0.07", ">= 0.5", s,
            at_least(s, 0.5));
  s = paired("database/own/1", saves_per_s, "pgbench/1", saves_per_s);
  ratio_row("database book, 1 counter, ÷ pgbench 1 client", "0.62", ">= 0.8", s, at_least(s, 0.8));
  s = paired("database/own/32", p99, "pgbench/32", p99);
  ratio_row("database book, p99 at 32 counters ÷ pgbench p99", "~60", "<= 3", s, at_most(s, 3));
  s = paired("folder/own/8", saves_per_s, "sqlite/8", saves_per_s);
  ratio_row("folder book, 8 counters, saves/s ÷ SQLite WAL FULL 8 processes",
            "0.17 (program), 0.21 (book)", ">= 1.0", s, at_least(s, 1.0));
  s = of_runs("folder/own/16", tail_ratio);
  ratio_row("folder book, p99 ÷ p50 at 16 counters", "~20", "<= 10", s, at_most(s, 10));
  {
    const Spread first = of_steps("first_save", "first_s");
    const Spread later = of_steps("first_save", "later_median_s");
    const Spread memory = of_steps("first_save", "peak_rss_mb");
    const Spread small_memory = of_steps("small_first_save", "peak_rss_mb");
    // Written out by hand because the verdict needs four figures: the first save, the saves after
    // it, and the memory of both kinds of counter. It stays n/a when no first save was measured.
    Goal row{"first save after copy of " + size_label(),
             "40.6 s, 3.7 GB",
             "like any save",
             "n/a",
             std::nullopt,
             first};
    if (first.known()) {
      row.measured = median_of(first) + " s, " + figure(memory.median) + " MB (a later save " +
                     figure(later.median * 1e3) + " ms, " + figure(small_memory.median) + " MB)";
      // Both halves must hold. With later saves of 5 ms and a small counter of 20 MB, the first
      // save may take up to 50 ms and the memory reach 40 MB. If a figure is missing it is NaN,
      // the comparison is false and the goal counts as not met.
      row.met = first.median <= 10 * later.median && memory.median <= 2 * small_memory.median;
    }
    g.push_back(row);
  }
  s = paired_steps("copy", "seconds", "binary_copy", "seconds");
  ratio_row("copy into a database ÷ binary COPY (time, " + size_label() + ")", "2.7x slower",
            "<= 1.4x", s, at_most(s, 1.4));
  s = paired_steps("list_database", "screen_s", "list_folder", "screen_s");
  ratio_row("list screen of " + short_count(options.large_accounts) +
                " accounts paged through, database ÷ folder",
            "3.0", "<= 1.5", s, at_most(s, 1.5));
  {
    // The held check decides the goal; the check on every core is shown in brackets beside it.
    const Spread all = paired_steps("check", "seconds", "cat", "seconds");
    s = paired_steps("check_held", "seconds", "cat", "seconds");
    std::vector<double> cores;
    if (const auto it = results.steps.find("check"); it != results.steps.end())
      for (const Measured& m : it->second)
        if (m.ok) cores.push_back(m.values.at("cpu_seconds") / m.values.at("seconds"));
    Goal row{"kastero-files check, " + size_label() + " folder ÷ cat of both files",
             "5.7, on 6 threads",
             "<= 3, on fewer cores",
             "n/a",
             std::nullopt,
             s};
    if (s.known()) {
      row.measured = median_of(s) + " on " + std::to_string(held_cores) + " cores (" +
                     figure(all.median) + " on all, " + figure(spread(cores).median) + " busy)";
      row.met = s.median <= 3;
    }
    g.push_back(row);
  }
  return g;
}

// Asked beside the table, or by the replicated pair's issue: no goal of
// the table, or none at all.
std::vector<Goal> other_figures() {
  std::vector<Goal> g;
  const Spread memory = of_steps("copy", "peak_rss_mb");
  g.push_back({"copy into a database, client's peak memory at " + size_label() + ", MB", "1130",
               "<= 64", median_of(memory), at_most(memory, 64), memory});
  // Rows a second instead of seconds, so the ratio is turned round and more is better; hence
  // at_least here where the time ratio above uses at_most.
  const Spread rate = paired_steps("copy", "rows_per_s", "binary_copy", "rows_per_s");
  g.push_back({"copy into a database, rows/s ÷ binary COPY's", "0.37", ">= 0.7", median_of(rate),
               at_least(rate, 0.7), rate});
  for (const int n : pair_counters) {
    const Spread s = paired("pair/" + std::to_string(n), saves_per_s,
                            "one_server/" + std::to_string(n), saves_per_s);
    // The dashes and the empty verdict mark a row that has no goal and is there for information.
    g.push_back({"replicated pair, " + std::to_string(n) + (n == 1 ? " counter" : " counters") +
                     ", saves/s ÷ one server",
                 "-", "-", median_of(s), std::nullopt, s});
  }
  const Spread f = of_steps("failover", "seconds");
  g.push_back({"primary's stop to the first save on the new primary, s", "-", "-", median_of(f),
               std::nullopt, f});
  return g;
}

std::string met_text(const std::optional<bool>& met) {
  return !met ? "n/a" : *met ? "yes" : "no";
}

// Two passes: the first finds the widest cell of every column, the second prints with that width,
// so the table lines up as plain text and is valid Markdown as well.
void print_goal_table(const char* title, const std::vector<Goal>& rows) {
  std::printf("\n%s\n", title);
  // The starting widths are the lengths of the headings figure, before, measured and goal, so a
  // column is not narrower than its heading.
  std::size_t w0 = 6, w1 = 6, w2 = 8, w3 = 4;
  for (const Goal& r : rows) {
    w0 = std::max(w0, width_of(r.figure));
    w1 = std::max(w1, width_of(r.now));
    w2 = std::max(w2, width_of(r.measured));
    w3 = std::max(w3, width_of(r.goal));
  }
  std::printf("| %s | %s | %s | %s | met |\n", padded("figure", w0).c_str(),
              padded("before", w1).c_str(), padded("measured", w2).c_str(),
              padded("goal", w3).c_str());
  // Two dashes more than the width, for the blanks on either side of a cell.
  std::printf("|%s|%s|%s|%s|-----|\n", std::string(w0 + 2, '-').c_str(),
              std::string(w1 + 2, '-').c_str(), std::string(w2 + 2, '-').c_str(),
              std::string(w3 + 2, '-').c_str());
  for (const Goal& r : rows)
    std::printf("| %s | %s | %s | %s | %s |\n", padded(r.figure, w0).c_str(),
                padded(r.now, w1).c_str(), padded(r.measured, w2).c_str(),
                padded(r.goal, w3).c_str(), padded(met_text(r.met), 3).c_str());
}

std::string counters_text(int n) {
  return std::to_string(n) + (n == 1 ? " counter" : " counters");
}

// One line for every counter count that has a series; a table with none is left out with its
// title, so a run with --only does not print empty tables. Counts without a series are skipped
// singly.
void print_runs(const char* title, const std::string& prefix, const int* counts, std::size_t n,
                bool with_wal) {
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) any = any || series(prefix + std::to_string(counts[i]));
  if (!any) return;
  std::printf("\n%s\n", title);
  std::printf(
      "  counters | saves/s min / median / max | p50 ms min / med / max   | p99 ms min / "
      "med / max%s\n",
      with_wal ? "   | WAL flushes a save" : "");
  for (std::size_t i = 0; i < n; ++i) {
    const std::string key = prefix + std::to_string(counts[i]);
    if (!series(key)) continue;
    std::printf("  %8d | %-26s | %-24s | %-24s", counts[i],
                three(of_runs(key, saves_per_s)).c_str(), three(of_runs(key, p50)).c_str(),
                three(of_runs(key, p99)).c_str());
    // The median alone, as the column is there to show how far commits share flushes.
    if (with_wal) std::printf(" | %s", figure(of_runs(key, wal_per_save).median).c_str());
    std::printf("\n");
    // A failed repeat is not in the spreads above, so it is told here with its reason.
    for (const RunFigures& f : *series(key))
      if (!f.ok) std::printf("           (a repeat failed: %s)\n", f.error.c_str());
  }
}

void print_steps(const char* label, const std::string& key, const std::string& name, double scale,
                 const char* unit) {
  Spread s = of_steps(key, name);
  // Scaling changes the unit, as 1e3 turns seconds into ms. An unknown spread stays unknown, since
  // its count is untouched, and prints as n/a.
  s.min *= scale;
  s.median *= scale;
  s.max *= scale;
  std::printf("  %-60s %s %s\n", label, three(s).c_str(), unit);
}

// Prints what `results` holds, section by section, and leaves out those that were not run. It
// measures nothing, so it can be called once all servers and books are gone.
void print_report(const Options& o) {
  std::printf(
      "\nKASTERO counters benchmark, %s mode: a window of %s s after %s s of warm-up, "
      "min / median / max of %d repeats\n",
      o.full ? "full" : "quick", fixed(o.timing.window, 1).c_str(),
      fixed(o.timing.warmup, 1).c_str(), o.repeats);
  for (const auto& [key, text] : results.notes)
    std::printf("  %s: %s\n", key.c_str(), text.c_str());

  if (results.steps.contains("flush")) {
    std::printf("\nthe disk (write of 64 bytes in place and fdatasync, %d times a repeat)\n",
                o.flushes);
    print_steps("flush latency, mean", "flush", "mean_ms", 1, "ms");
    print_steps("flush latency, p99 of single flushes", "flush", "p99_ms", 1, "ms");
    const Spread mean = of_steps("flush", "mean_ms");
    // Counts two flushes for a save, one after the other: at a mean of 0.5 ms that is 1000 / (2 x
    // 0.5) = 1000 saves a second. Counters that share a flush can go above it.
    std::printf("  %-60s %s saves/s\n", "ceiling 1 / (2 x flush latency)",
                figure(1e3 / (2 * mean.median)).c_str());
  }
  print_runs("folder book, own accounts (Book::post deposits, a process each)", "folder/own/",
             folder_counters, std::size(folder_counters), false);
  print_runs("folder book, all on one account", "folder/one/", folder_counters,
             std::size(folder_counters), false);
  print_runs("SQLite WAL synchronous=FULL, the same deposit, a process each on its own account",
             "sqlite/", folder_counters, std::size(folder_counters), false);
  if (results.steps.contains("flush")) {
    const double ceiling = 1e3 / (2 * of_steps("flush", "mean_ms").median);
    std::printf("\n  against the ceiling 1 / (2 x flush latency) = %s saves/s:\n",
                figure(ceiling).c_str());
    for (const int n : folder_counters) {
      const std::string own = "folder/own/" + std::to_string(n);
      const std::string sq = "sqlite/" + std::to_string(n);
      // Only the book's series is asked for; a missing SQLite one gives n/a in its columns.
      if (!series(own)) continue;
      std::printf(
          "  %12s: folder book %s x ceiling, SQLite %s x ceiling, folder ÷ "
          "SQLite %s\n",
          counters_text(n).c_str(), figure(of_runs(own, saves_per_s).median / ceiling).c_str(),
          figure(of_runs(sq, saves_per_s).median / ceiling).c_str(),
          median_of(paired(own, saves_per_s, sq, saves_per_s)).c_str());
    }
  }
  print_runs("database book, own accounts (Book::post deposits, a process and connection each)",
             "database/own/", database_counters, std::size(database_counters), true);
  print_runs("database book, all on one account", "database/one/", database_counters,
             std::size(database_counters), true);
  // The title is a temporary string, which lives until the call has returned, so passing its
  // c_str() is sound.
  print_runs(
      ("pgbench TPC-B, scale " + std::to_string(pgbench_scale) + ", as many clients").c_str(),
      "pgbench/", database_counters, std::size(database_counters), true);
  print_runs("pgbench TPC-B, scale 1 (every transaction updates the one branch row)",
             "pgbench_scale1/", database_counters, std::size(database_counters), true);
  if (series("database/own/1")) {
    std::printf(
        "\n  database book ÷ pgbench (scale %d), saves/s, median [min, max] of the "
        "repeats' ratios:\n",
        pgbench_scale);
    // The one-account figures are set against the same scale as those on own accounts; the one-row
    // case of pgbench has the table above.
    for (const int n : database_counters) {
      const std::string c = std::to_string(n);
      std::printf(
          "  %12s: own accounts %s, one account %s; p99 ÷ pgbench's %s\n", counters_text(n).c_str(),
          median_of(paired("database/own/" + c, saves_per_s, "pgbench/" + c, saves_per_s)).c_str(),
          median_of(paired("database/one/" + c, saves_per_s, "pgbench/" + c, saves_per_s)).c_str(),
          median_of(paired("database/own/" + c, p99, "pgbench/" + c, p99)).c_str());
    }
  }
  if (results.steps.contains("cat")) {
    std::printf("\na large book of %s accounts/entries\n", size_label().c_str());
    print_steps("cat of both files (page cache), wall", "cat", "seconds", 1, "s");
    print_steps("kastero-files check, wall", "check", "seconds", 1, "s");
    print_steps("kastero-files check, CPU", "check", "cpu_seconds", 1, "s");
    print_steps(
        ("kastero-files check held to " + std::to_string(held_cores) + " cores, wall").c_str(),
        "check_held", "seconds", 1, "s");
    print_steps("kastero-files copy into a database, wall", "copy", "seconds", 1, "s");
    print_steps("kastero-files copy, rows a second", "copy", "rows_per_s", 1, "");
    print_steps("kastero-files copy, peak memory", "copy", "peak_rss_mb", 1, "MB");
    // To be read with the line before it: a peak near this floor says little about the copy
    // itself, whose count began there.
    print_steps("  counted from (this program's own peak as it started it)", "copy",
                "peak_rss_floor_mb", 1, "MB");
    print_steps("binary COPY of the same rows (a client of its own), wall", "binary_copy",
                "seconds", 1, "s");
    print_steps("binary COPY, rows a second", "binary_copy", "rows_per_s", 1, "");
    print_steps("binary COPY client, peak memory", "binary_copy", "peak_rss_mb", 1, "MB");
    print_steps("first save after the copy", "first_save", "first_s", 1, "s");
    // Stored in seconds like the first save, and scaled here because ordinary saves are in the
    // range of milliseconds.
    print_steps("the saves after it, median", "first_save", "later_median_s", 1e3, "ms");
    print_steps("the counter's peak memory", "first_save", "peak_rss_mb", 1, "MB");
    print_steps("a counter's peak memory, first save on the small book", "small_first_save",
                "peak_rss_mb", 1, "MB");
    print_steps("list of accounts (each_account), folder book", "list_folder", "list_s", 1, "s");
    print_steps("list of accounts (each_account), database book", "list_database", "list_s", 1,
                "s");
    print_steps("list screen paged through, folder book", "list_folder", "screen_s", 1, "s");
    print_steps("list screen paged through, database book", "list_database", "screen_s", 1, "s");
  }
  print_runs("replicated pair: primary and synchronous standby, own accounts", "pair/",
             pair_counters, std::size(pair_counters), false);
  print_runs("the same primary alone (standby stopped, nothing synchronous)", "one_server/",
             pair_counters, std::size(pair_counters), false);
  if (results.steps.contains("failover")) {
    print_steps("primary's stop (-m immediate) to the first save on the new primary", "failover",
                "seconds", 1, "s");
    print_steps("  of it: pg_ctl promote -w", "failover", "promote_seconds", 1, "s");
  }
  print_goal_table("Goals, from this run (measured: median [min, max] of the repeats)", goals());
  std::printf(
      "  like any save: the first save within 10x the time of the saves after it, and the\n"
      "    counter's peak memory within 2x that of a counter whose first save is on the small\n"
      "    book (both in brackets); on fewer cores: the check held to %d cores (the CPU\n"
      "    affinity of its process) against the same cat; in brackets on every core, and\n"
      "    the cores it keeps busy there (CPU time / wall time).\n",
      held_cores);
  print_goal_table("Asked besides the table, and of the replicated pair", other_figures());
}

// Every repeat is written, the failed ones with their error, and beside them the spreads over
// those that were ok, so a reader need not compute them again.
std::string runs_json() {
  std::vector<std::pair<std::string, std::string>> members;
  for (const auto& [key, runs] : results.runs) {
    std::vector<std::string> items;
    for (const RunFigures& f : runs)
      items.push_back(jobj({{"ok", f.ok ? "true" : "false"},
                            {"error", jstr(f.error)},
                            {"saves_per_s", jnum(f.saves_per_s)},
                            {"p50_ms", jnum(f.p50_ms)},
                            {"p99_ms", jnum(f.p99_ms)},
                            {"saves_in_window", jnum(static_cast<double>(f.in_window))},
                            {"saves_total", jnum(static_cast<double>(f.total))},
                            {"failed", jnum(static_cast<double>(f.failed))},
                            {"wal_syncs", f.wal_syncs ? jnum(*f.wal_syncs) : "null"}}));
    members.emplace_back(key, jobj({{"repeats", jarr(items)},
                                    {"saves_per_s", jspread(of_runs(key, saves_per_s))},
                                    {"p50_ms", jspread(of_runs(key, p50))},
                                    {"p99_ms", jspread(of_runs(key, p99))}}));
  }
  return jobj(members);
}

std::string steps_json() {
  std::vector<std::pair<std::string, std::string>> members;
  // The values go out under the names they were stored by, without units of their own: the suffix
  // of a name, such as _s, _ms or _mb, tells the unit.
  for (const auto& [key, steps] : results.steps) {
    std::vector<std::string> items;
    for (const Measured& m : steps) {
      std::vector<std::pair<std::string, std::string>> values;
      for (const auto& [name, v] : m.values) values.emplace_back(name, jnum(v));
      items.push_back(jobj(
          {{"ok", m.ok ? "true" : "false"}, {"error", jstr(m.error)}, {"values", jobj(values)}}));
    }
    members.emplace_back(key, jarr(items));
  }
  return jobj(members);
}

// Writes the raw spread as well as the text of the table. A goal without a verdict becomes null,
// so that it is not taken for one that was missed.
std::string goals_json(const std::vector<Goal>& rows) {
  std::vector<std::string> items;
  for (const Goal& r : rows)
    items.push_back(jobj({{"figure", jstr(r.figure)},
                          {"before", jstr(r.now)},
                          {"goal", jstr(r.goal)},
                          {"measured", jstr(r.measured)},
                          {"value", jspread(r.value)},
                          {"met", !r.met   ? "null"
                                  : *r.met ? "true"
                                           : "false"}}));
  return jarr(items);
}

void write_json(const Options& o) {
  // The notes' texts are quoted here, since jobj puts its values in unchanged; the parts made by
  // the other functions are JSON already.
  std::vector<std::pair<std::string, std::string>> notes;
  for (const auto& [key, text] : results.notes) notes.emplace_back(key, jstr(text));
  const std::string text = jobj({{"mode", jstr(o.full ? "full" : "quick")},
                                 {"warmup_s", jnum(o.timing.warmup)},
                                 {"window_s", jnum(o.timing.window)},
                                 {"repeats", jnum(o.repeats)},
                                 {"large_accounts", jnum(o.large_accounts)},
                                 {"notes", jobj(notes)},
                                 {"runs", runs_json()},
                                 {"steps", steps_json()},
                                 {"goals", goals_json(goals())},
                                 {"other", goals_json(other_figures())}}) +
                           "\n";
  // The report is on stdout and the messages below on stderr. Flushing first keeps them in order
  // when both go to the same place.
  std::fflush(stdout);
  std::ofstream out(o.json);
  out << text;
  if (!out)
    std::fprintf(stderr, "counters_bench: cannot write %s\n", o.json.c_str());
  else
    std::fprintf(stderr, "figures written to %s\n", o.json.c_str());
}

// ------------------------------------------------------------ child modes

// The measured parts that run as programs of their own, so that their
// peak memory is their own: a list, a first save, a binary COPY.
int child_main(int argc, char** argv) {
  // Dispatches on argv[2] and checks the number of arguments along with the mode, so a wrong count
  // also ends at "unknown mode". What is printed on success must be key=value lines, as key_values
  // reads them back in the parent; errors go to stderr with exit status 1.
  const std::string mode = argc > 2 ? argv[2] : "";
  const auto fail = [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  };
  try {
    if ((mode == "list-folder" || mode == "list-database") && argc == 4) {
      // Held by the base class, so that the timing below is the same code for both books.
      std::unique_ptr<Book> book;
      if (mode == "list-folder") {
        book = std::make_unique<FolderBook>(Folder(posix_file_system(), argv[3]));
      } else {
        std::string error;
        book = open_database_book(argv[3], error);
        if (!book) return fail(error);
      }
      long accounts = 0;
      const auto start = Clock::now();
      // Counting is all that is done for an account, so the time is that of reading the list. The
      // count is needed afterwards for the number of keys.
      const bool whole = book->each_account([&](const AccountRecord&) { ++accounts; });
      const double seconds = seconds_since(start);
      if (!whole) return fail("the list was not read to its end");
      // The list as the operator pages through it: every page drawn, a
      // key for the next, as many as it has.
      TestConsole tc;
      // All keys are put in before the screen starts, as nobody is there to press them: 100,000
      // accounts give 5882 + 2 = 5884. The division rounds down and the 2 makes up for it.
      tc.feed(std::string(static_cast<std::size_t>(accounts) / 17 + 2, 'x'));
      const auto shown = Clock::now();
      show_account_list(tc.console(), *book);
      const double screen_seconds = seconds_since(shown);
      // The list's own time, without the program's start and connection.
      std::printf("list_s=%.6f\nscreen_s=%.6f\naccounts=%ld\npeak_rss_mb=%.3f\n", seconds,
                  screen_seconds, accounts, own_peak_rss_mb());
      return 0;
    }
    if (mode == "first-save" && argc == 4) {
      std::string error;
      const std::unique_ptr<DatabaseBook> book = open_database_book(argv[3], error);
      if (!book) return fail(error);
      // The connection is already open, so the time is that of the save alone.
      auto start = Clock::now();
      if (book->post(deposit(1)) != Saved::done) return fail("the first save was not made");
      const double first = seconds_since(start);
      std::vector<float> later;
      // Twenty more on the same connection and account give the usual time of a save, the measure
      // for the first one.
      for (int i = 0; i < 20; ++i) {
        start = Clock::now();
        if (book->post(deposit(1)) != Saved::done) return fail("a later save was not made");
        later.push_back(static_cast<float>(seconds_since(start)));
      }
      std::sort(later.begin(), later.end());
      std::printf("first_s=%.6f\nlater_median_s=%.6f\npeak_rss_mb=%.3f\n", first,
                  percentile(later, 0.5), own_peak_rss_mb());
      return 0;
    }
    if (mode == "held" && argc >= 5) {
      // The program run on the first N processors this one may use.
      const int wanted = std::atoi(argv[3]);
      // `mine` is what this process is allowed, which can be less than the machine has. Choosing
      // from it avoids asking for processors that are not permitted; with fewer than wanted, all
      // of them are taken.
      cpu_set_t mine, held;
      CPU_ZERO(&held);
      if (sched_getaffinity(0, sizeof mine, &mine) != 0) return fail("sched_getaffinity failed");
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu)
        if (CPU_ISSET(cpu, &mine)) {
          CPU_SET(cpu, &held);
          ++taken;
        }
      if (sched_setaffinity(0, sizeof held, &held) != 0) return fail("sched_setaffinity failed");
      // On success this does not return: the program takes over the process and its affinity. argv
      // ends with a null pointer, so argv + 4 is a complete argument list, with the program's name
      // first.
      execv(argv[4], argv + 4);
      return fail(std::string("cannot run ") + argv[4]);
    }
    if (mode == "binary-copy" && argc == 5) {
      std::string error;
      // Opening the book checks that the target really is one before rows are sent; it is closed
      // again at once, and the COPY uses a plain connection of its own.
      if (!open_database_book(argv[4], error)) return fail(error);  // the book's tables
      const std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(argv[4]), PQfinish);
      if (PQstatus(c.get()) != CONNECTION_OK) return fail(PQerrorMessage(c.get()));
      // Both tables are loaded in one transaction. If the copy throws, the connection is closed
      // without a COMMIT and the server discards the rows.
      must(c.get(), "BEGIN");
      const long rows = copy_folder_rows(c.get(), argv[3]);
      must(c.get(), "COMMIT");
      std::printf("rows=%ld\npeak_rss_mb=%.3f\n", rows, own_peak_rss_mb());
      return 0;
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return fail("counters_bench --child: unknown mode");
}

// ------------------------------------------------------------ main

[[noreturn]] void usage(const char* why) {
  // Exit status 2 sets a wrong command line apart from a run that failed, which ends with 1.
  std::fprintf(stderr,
               "counters_bench: %s\n"
               "usage: counters_bench [--quick | --full] [--only folder,database,large,pair]\n"
               "         [--window S] [--warmup S] [--repeats N] [--large-accounts N]\n"
               "         [--json FILE] [--pg-bin DIR] [--pgbench FILE]\n",
               why);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  // The environment comes before the arguments, so --pg-bin wins over it, and it wins over the
  // built-in folder. An empty variable counts as not set.
  if (const char* bin = std::getenv("KASTERO_PG_BIN"); bin != nullptr && *bin != '\0')
    o.pg_programs = bin;
  // Kept aside until the loop is over: the mode sets its own values afterwards, so "--window 5
  // --full" and "--full --window 5" mean the same.
  std::optional<double> window, warmup;
  std::optional<int32_t> large;
  bool pgbench_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves the loop past it, so it must be called once for an option.
    // At the end of the line it leaves through usage().
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage((a + " needs a value").c_str());
      return argv[++i];
    };
    if (a == "--quick") {
      o.full = false;
    } else if (a == "--full") {
      o.full = true;
    } else if (a == "--window") {
      // A text that is no number makes std::stod throw, as std::stoi does below; main reports it
      // and returns 1.
      window = std::stod(value());
    } else if (a == "--warmup") {
      warmup = std::stod(value());
    } else if (a == "--repeats") {
      o.repeats = std::stoi(value());
    } else if (a == "--large-accounts") {
      large = std::stoi(value());
    } else if (a == "--json") {
      o.json = value();
    } else if (a == "--pg-bin") {
      o.pg_programs = value();
    } else if (a == "--pgbench") {
      o.pgbench = value();
      pgbench_given = true;
    } else if (a == "--only") {
      std::istringstream list(value());
      std::string section;
      // Split at commas, and each name is checked, since a misspelt section would otherwise leave
      // the run without any work. Repeated names make no difference in a set.
      while (std::getline(list, section, ',')) {
        if (section != "folder" && section != "database" && section != "large" && section != "pair")
          usage(("no section " + section).c_str());
        o.only.insert(section);
      }
    } else {
      usage(("unknown argument " + a).c_str());
    }
  }
  // Mode first, then what was given explicitly on top of it.
  o.timing = o.full ? Timing{.warmup = 2, .window = 10} : Timing{.warmup = 0.5, .window = 2};
  if (window) o.timing.window = *window;
  if (warmup) o.timing.warmup = *warmup;
  o.flushes = o.full ? 1000 : 200;
  o.large_accounts = large.value_or(o.full ? 1'000'000 : 100'000);
  // pgbench beside initdb, where Debian puts it, of the same version.
  if (const fs::path beside = o.pg_programs / "pgbench";
      !pgbench_given && access(beside.c_str(), X_OK) == 0)
    o.pgbench = beside;
  // A warm-up of 0 is allowed and measures from the first transaction. With at least one repeat,
  // the "large_copy_" database that large_section keeps for the lists has a valid number.
  if (o.repeats < 1 || o.timing.window <= 0 || o.timing.warmup < 0 || o.large_accounts < 1)
    usage("repeats, window and accounts must be positive");
  return o;
}

std::string machine() {
  utsname u{};
  uname(&u);
  return std::string(u.sysname) + " " + u.release + ", " +
         std::to_string(std::thread::hardware_concurrency()) + " cores";
}

std::string file_system(const fs::path& where) {
  // The type is noted as the number the kernel gives, because the flush figures depend on the file
  // system they were taken on.
  struct statfs s {};
  if (statfs(where.c_str(), &s) != 0) return "?";
  char type[32];
  std::snprintf(type, sizeof type, "0x%lx", static_cast<unsigned long>(s.f_type));
  return where.string() + ", file system type " + type + (s.f_type == 0xEF53 ? " (ext4)" : "");
}

// The order of a run: settle the options, make the small book, run the chosen sections, then
// report. An exception from a section ends the run through main, with no report and no JSON.
int run(int argc, char** argv) {
  options = parse(argc, argv);
  std::error_code error;
  // The path of the running program itself, so that children can be started whatever the current
  // folder is; argv[0] is the fallback.
  self_program = fs::read_symlink("/proc/self/exe", error);
  if (error) self_program = argv[0];
  // Made before the servers and so destroyed after them, also when an exception ends the run.
  TempFolder data("kastero-counters");
  note("machine", machine());
  note("disk", file_system(data.path()) + "; the servers' data and every book in it");
  note("counters",
       "each a process forked once the data is made; it opens its own book (on a database its "
       "own connection) and waits at a barrier; all are let go together, save in a loop, and "
       "count what finishes within the window after the warm-up");
  // Made whatever sections are chosen, as the folder fleets, the database template and the pairs
  // all start from it.
  const SmallBook small = make_small_book(data);
  note("small_book", std::to_string(small_accounts) + " accounts, " +
                         std::to_string(small_entries) +
                         " entries and one save, a new copy for every run");
  if (options.runs("folder")) folder_section(data, small);
  // The database and the large section share one server and its template; the pair makes its own,
  // so this server is not started for it alone.
  const bool database = options.runs("database") || options.runs("large");
  if (database || options.runs("pair")) {
    PgServers servers(options.pg_programs);
    note("server", servers.version() + ", its own, initdb in a temporary folder under " +
                       data.path().parent_path().string() + ", a Unix socket there, no TCP");
    if (database) {
      PgServer& server = servers.make("main");
      const std::vector<std::string> settings = server_settings("1GB");
      server.start(settings);
      note("settings", join(settings, ", ") + " (the rest as initdb makes them)");
      make_book_template(server, small, "book_template");
      if (options.runs("database")) database_section(data, server);
      if (options.runs("large")) large_section(data, server);
      // Given up before the pair begins, so that its 1 GB of buffers and its processes do not
      // weigh on the two servers measured next.
      servers.remove(server);
    }
    if (options.runs("pair")) {
      note("pair",
           "primary and standby on this machine and disk, each with shared_buffers=256MB"
           " and the settings above; the standby by pg_basebackup -R, streaming, named "
           "in synchronous_standby_names");
      pair_section(servers, small);
    }
  }
  print_report(options);
  write_json(options);
  return 0;
}

}  // namespace
}  // namespace kastero::bench

int main(int argc, char** argv) {
  // Looked at before anything else: parse knows no --child, and run() would make data folders of
  // its own. child_main catches its own exceptions, so it can stand outside the try.
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
    return kastero::bench::child_main(argc, argv);
  try {
    return kastero::bench::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "counters_bench: %s\n", e.what());
    return 1;
  }
}
