/*
 * Runs the two yardsticks the books' saves are measured against. The pgbench half creates and
 * fills a database once, then runs pgbench with a per-transaction log and hands the latencies of
 * the measured window to figures_of. The SQLite half turns a folder's master and ledger files into
 * one database file, then gives out closures that own a connection and make one deposit a call.
 * The database or file must be made before the runs that use it. A failed pgbench process is
 * reported in the returned value, while the SQLite setup throws and a deposit that fails returns
 * false.
 */
#include "baselines.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "files/folder.hpp"
#include "files/posix_file_system.hpp"
#include "files/record_scanner.hpp"
#include "ledger/ledger_entry.hpp"
#include "ledger/ledger_file.hpp"
#include "master/account_record.hpp"
#include "master/master_file.hpp"

namespace kastero::bench {

namespace fs = std::filesystem;

// ------------------------------------------------------------ pgbench

Ran init_pgbench(const fs::path& pgbench, const PgServer& server, const std::string& database,
                 int scale, const fs::path& log) {
  // pgbench -i makes tables but not the database they go in, so this comes first. The name goes
  // into the SQL unquoted and must be a plain lower-case identifier, or the server would fold it
  // to a name pgbench does not ask for.
  server.sql("CREATE DATABASE " + database);
  return run_program({pgbench.string(), "-i", "-q", "-s", std::to_string(scale), "-h",
                      server.socket_folder().string(), "-U", "postgres", database},
                     log);
}

RunFigures run_pgbench(const fs::path& pgbench, const PgServer& server, const std::string& database,
                       int clients, const Timing& timing, const fs::path& scratch,
                       std::string& command, double& reported_tps) {
  RunFigures failed;
  std::error_code ignored;
  // Logs left by an earlier run would be read by the loop below and counted into this one.
  fs::remove_all(scratch, ignored);
  fs::create_directories(scratch);
  // -T takes whole seconds: the run outlasts the window, and what comes
  // after it is left out as the warm-up is.
  const int seconds = static_cast<int>(std::ceil(timing.warmup + timing.window)) + 1;
  // With a warm-up of 0.5 s and a window of 2 s, `seconds` is ceil(2.5) + 1 = 4. As many threads
  // as clients gives one client to a thread.
  const std::vector<std::string> words = {pgbench.string(),
                                          "-c",
                                          std::to_string(clients),
                                          "-j",
                                          std::to_string(clients),
                                          "-T",
                                          std::to_string(seconds),
                                          "-l",
                                          "--log-prefix=" + (scratch / "pgb").string(),
                                          "-h",
                                          server.socket_folder().string(),
                                          "-U",
                                          "postgres",
                                          database};
  // Set before the run, so that the caller has it even when pgbench fails.
  command = "pgbench -c " + std::to_string(clients) + " -j " + std::to_string(clients) + " -T " +
            std::to_string(seconds) + " -l -U postgres " + database;
  const Ran ran = run_program(words, scratch / "pgbench.out");
  if (!ran.ok()) {
    failed.error = "pgbench failed: " + ran.output.substr(0, 2000);
    return failed;
  }
  // Stays NaN when the output has no such line; the 6 below is the length of "tps = ".
  reported_tps = std::nan("");
  if (const auto at = ran.output.find("tps = "); at != std::string::npos)
    reported_tps = std::strtod(ran.output.c_str() + at + 6, nullptr);
  // Each line: client, transaction, latency in us, script, and the end as
  // seconds and microseconds of the epoch.
  struct Done {
    double end, latency;
  };
  std::vector<Done> done;
  long not_done = 0;
  for (const auto& entry : fs::directory_iterator(scratch)) {
    // The dot matters: pgbench.out lies in the same folder and must not be read as a log.
    if (!entry.path().filename().string().starts_with("pgb.")) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string client, transaction, latency;
      long script = 0, epoch = 0, micro = 0;
      if (!(fields >> client >> transaction >> latency >> script >> epoch >> micro)) continue;
      char* end = nullptr;
      // Read as text first, since pgbench writes a word here for a transaction that was not
      // completed; such a line is counted and gives no latency.
      const double us = std::strtod(latency.c_str(), &end);
      if (end == latency.c_str() || *end != '\0') {
        ++not_done;  // "skipped" or "failed"
        continue;
      }
      done.push_back({static_cast<double>(epoch) + static_cast<double>(micro) * 1e-6, us * 1e-6});
    }
  }
  if (done.empty()) {
    failed.error = "pgbench logged no transaction";
    return failed;
  }
  // The log has ends but no starts, so a start is the end less the latency. If the earliest
  // transaction ended at 10.020 after 0.020 s, t0 is 10.000; with 0.5 s of warm-up and a window of
  // 2 s, ends from 10.5 to 12.5 are kept. A transaction belongs to the window by its end, even if
  // it began in the warm-up.
  double t0 = std::numeric_limits<double>::max();
  for (const Done& d : done) t0 = std::min(t0, d.end - d.latency);
  const double from = t0 + timing.warmup;
  const double to = from + timing.window;
  std::vector<float> latencies;
  for (const Done& d : done)
    if (d.end >= from && d.end <= to) latencies.push_back(static_cast<float>(d.latency));
  RunFigures f = figures_of(latencies, timing.window);
  // Total and failures cover the whole run, warm-up included, because the WAL flushes they are set
  // against are counted over the whole run too.
  f.total = static_cast<long>(done.size());
  f.failed = not_done;
  fs::remove_all(scratch, ignored);
  return f;
}

// ------------------------------------------------------------ SQLite

namespace {

// SQLite can give out a handle even when opening fails, and that one has to be closed as well;
// closing a null handle does nothing.
struct Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close_v2(db); }
};

// The message is allocated by SQLite: it is copied into `why` and freed before the throw.
void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string why = message != nullptr ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error(std::string(sql) + ": " + why);
  }
}

// When preparing fails the constructor throws and the destructor does not run; SQLite has then
// left `s` null, so nothing leaks. Copies are forbidden because two owners would finalize one
// statement twice.
struct Statement {
  sqlite3_stmt* s = nullptr;
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(s); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // One step: SQLITE_DONE, SQLITE_ROW, or the error.
  int step_once() { return sqlite3_step(s); }
  // Resetting alone keeps the bound values; clearing them turns a parameter someone forgets to
  // bind into NULL, which the NOT NULL columns refuse.
  void reset() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

constexpr const char* sqlite_schema =
    "CREATE TABLE accounts (account_no INTEGER PRIMARY KEY, holder_name BLOB NOT NULL,"
    " holder_address BLOB NOT NULL, balance REAL NOT NULL);"
    "CREATE TABLE ledger_entries (ord INTEGER PRIMARY KEY, account_no INTEGER NOT NULL,"
    " particular BLOB NOT NULL, entry_day INTEGER NOT NULL, entry_month INTEGER NOT NULL,"
    " entry_year INTEGER NOT NULL, kind BLOB NOT NULL, interest REAL NOT NULL,"
    " amount REAL NOT NULL, balance REAL NOT NULL);"
    "CREATE INDEX ledger_entries_by_account ON ledger_entries (account_no, ord);";

// `ord` is left out: as an INTEGER PRIMARY KEY it is numbered by SQLite, so rows inserted in file
// order keep that order.
constexpr const char* insert_entry_sql =
    "INSERT INTO ledger_entries (account_no, particular, entry_day, entry_month, entry_year,"
    " kind, interest, amount, balance) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// One counter's connection and its prepared statements.
class SqliteCounter {
 public:
  SqliteCounter(const fs::path& file, int32_t account) : account_(account) {
    if (sqlite3_open_v2(file.c_str(), &db_.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + file.string());
    // Before anything reads the file: counters that open it at once wait
    // for each other's first look at its WAL index.
    sqlite3_busy_timeout(db_.db, 60'000);
    // Unlike the journal mode, this setting belongs to the connection and must be made on every
    // one.
    exec(db_.db, "PRAGMA synchronous = FULL");
    // IMMEDIATE takes the write lock before the balance is read. With a plain BEGIN two counters
    // could read the same balance, and the later one would be refused when it came to write.
    begin_ = std::make_unique<Statement>(db_.db, "BEGIN IMMEDIATE");
    read_ =
        std::make_unique<Statement>(db_.db, "SELECT balance FROM accounts WHERE account_no = ?1");
    insert_ = std::make_unique<Statement>(db_.db, insert_entry_sql);
    update_ = std::make_unique<Statement>(db_.db,
                                          "UPDATE accounts SET balance = ?2 WHERE account_no = ?1");
    commit_ = std::make_unique<Statement>(db_.db, "COMMIT");
    rollback_ = std::make_unique<Statement>(db_.db, "ROLLBACK");
  }
  ~SqliteCounter() {
    begin_.reset();
    read_.reset();
    insert_.reset();
    update_.reset();
    commit_.reset();
    rollback_.reset();
  }

  // Makes one deposit of 1 as a single transaction and tells whether it was committed. A busy
  // timeout at the BEGIN or a missing account gives false, with no row changed.
  bool deposit() {
    if (!step(*begin_)) return false;
    bool made = false;
    sqlite3_bind_int(read_->s, 1, account_);
    if (read_->step_once() == SQLITE_ROW) {
      const double balance = sqlite3_column_double(read_->s, 0) + 1;
      read_->reset();
      sqlite3_bind_int(insert_->s, 1, account_);
      // Twelve bytes, the text and eight zeros; the length is passed because the zeros are part of
      // the blob.
      sqlite3_bind_blob(insert_->s, 2, "CASH\0\0\0\0\0\0\0\0", 12, SQLITE_STATIC);
      sqlite3_bind_int(insert_->s, 3, 1);
      sqlite3_bind_int(insert_->s, 4, 1);
      sqlite3_bind_int(insert_->s, 5, 1997);
      sqlite3_bind_blob(insert_->s, 6, "D", 1, SQLITE_STATIC);
      sqlite3_bind_double(insert_->s, 7, 0);
      sqlite3_bind_double(insert_->s, 8, 1);
      sqlite3_bind_double(insert_->s, 9, balance);
      sqlite3_bind_int(update_->s, 1, account_);
      sqlite3_bind_double(update_->s, 2, balance);
      made = step(*insert_) && step(*update_) && step(*commit_);
    } else {
      read_->reset();
    }
    // Autocommit is off while a transaction is open. Some errors make SQLite roll back by itself,
    // and a ROLLBACK after that would itself be an error.
    if (!made && !sqlite3_get_autocommit(db_.db)) (void)step(*rollback_);
    return made;
  }

 private:
  // For statements that return no rows: a row would count as failure here. The reset also follows
  // an error, so the statement can be used again.
  static bool step(Statement& s) {
    const int rc = s.step_once();
    s.reset();
    return rc == SQLITE_DONE;
  }

  // Declared before the statements so that it is destroyed after them, also when the constructor
  // throws halfway.
  Db db_;
  int32_t account_;
  std::unique_ptr<Statement> begin_, read_, insert_, update_, commit_, rollback_;
};

}  // namespace

void make_sqlite_book(const fs::path& file, const fs::path& folder) {
  std::error_code ignored;
  fs::remove(file, ignored);
  Db db;
  if (sqlite3_open_v2(file.c_str(), &db.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    throw std::runtime_error("cannot make " + file.string());
  exec(db.db, "PRAGMA journal_mode = WAL");  // kept in the file
  exec(db.db, sqlite_schema);
  // One transaction for both tables; otherwise every insert would be a commit of its own.
  exec(db.db, "BEGIN");
  {
    Statement insert(db.db,
                     "INSERT INTO accounts (account_no, holder_name, holder_address, balance)"
                     " VALUES (?1, ?2, ?3, ?4)");
    RecordScanner scan(Folder(posix_file_system(), folder.string()), master_file_name,
                       AccountRecord::size);
    for (const unsigned char* r = scan.next(); r != nullptr; r = scan.next()) {
      const AccountRecord a = decode_account(r);
      sqlite3_bind_int(insert.s, 1, a.account_no);
      sqlite3_bind_blob(insert.s, 2, a.holder_name, sizeof a.holder_name, SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert.s, 3, a.holder_address, sizeof a.holder_address, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert.s, 4, a.balance);
      if (insert.step_once() != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.db));
      insert.reset();
    }
  }
  {
    Statement insert(db.db, insert_entry_sql);
    RecordScanner scan(Folder(posix_file_system(), folder.string()), ledger_file_name,
                       LedgerEntry::size);
    for (const unsigned char* r = scan.next(); r != nullptr; r = scan.next()) {
      const LedgerEntry e = decode_entry(r);
      sqlite3_bind_int(insert.s, 1, e.account_no);
      sqlite3_bind_blob(insert.s, 2, e.particular, sizeof e.particular, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert.s, 3, e.day);
      sqlite3_bind_int(insert.s, 4, e.month);
      sqlite3_bind_int(insert.s, 5, e.year);
      sqlite3_bind_blob(insert.s, 6, &e.kind, 1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert.s, 7, e.interest);
      sqlite3_bind_double(insert.s, 8, e.amount);
      sqlite3_bind_double(insert.s, 9, e.balance);
      if (insert.step_once() != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.db));
      insert.reset();
    }
  }
  exec(db.db, "COMMIT");
  // Moves what is in the WAL into the database file. The benchmark copies that file alone for its
  // runs, and rows still in the WAL would be missing from the copy.
  exec(db.db, "PRAGMA wal_checkpoint(TRUNCATE)");
}

// The closure shares ownership of the counter, so the connection stays open as long as a copy of
// the closure lives. It must be called in the process that will save, since a SQLite connection
// may not be carried across a fork.
Save sqlite_deposits(const fs::path& file, int32_t account) {
  auto counter = std::make_shared<SqliteCounter>(file, account);
  return [counter] { return counter->deposit(); };
}

}  // namespace kastero::bench
