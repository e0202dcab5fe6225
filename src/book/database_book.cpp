#include "book/database_book.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "book/audit_trail.hpp"
#include "book/pg_password.hpp"
#include "book/save_rules.hpp"
#include "ledger/interest_rule.hpp"

namespace kastero {

namespace {

constexpr int32_t largest_account_number = std::numeric_limits<int32_t>::max();
constexpr int32_t schema_version = 1;
// A save that lost a race for a row is tried again, whole, this many times.
constexpr int save_attempts = 5;
// Rows of one page of a list: the list waits for the operator between
// pages, and no statement stays open meanwhile.
constexpr int64_t page_rows = 1000;

// Every save's transaction. Each statement sees what was committed before
// it; the rows a save rests on are locked first, so no other save changes
// them under it.
constexpr const char* begin_sql = "BEGIN ISOLATION LEVEL READ COMMITTED";

bool is_race_lost(const std::string& sqlstate) {
  return sqlstate == "40001" || sqlstate == "40P01";  // serialization failure, deadlock
}

// The tables, in one transaction. The order columns give the lists the
// order of the files: a rewrite keeps its place, an opening comes last.
// Accounts take theirs under the opening lock and entries under their
// account's row lock, so the order is that of the commits. Account numbers
// are unique, as every opening makes them.
constexpr const char* schema_statements[] = {
    "CREATE TABLE kastero_schema (version integer NOT NULL)",
    // The one row that openings lock in turn, so that two counters never
    // give the same number.
    "CREATE TABLE kastero_opening_lock (held boolean PRIMARY KEY CHECK (held))",
    "INSERT INTO kastero_opening_lock (held) VALUES (TRUE)",
    "CREATE TABLE accounts ("
    " ord bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " account_no integer NOT NULL UNIQUE,"
    " holder_name bytea NOT NULL CHECK (octet_length(holder_name) = 30),"
    " holder_address bytea NOT NULL CHECK (octet_length(holder_address) = 60),"
    " alignment bytea NOT NULL CHECK (octet_length(alignment) = 2),"
    " balance real NOT NULL)",
    // No foreign key: as in the files, entries may outlive their account
    // record in a damaged import; an opening clears those of its number.
    "CREATE TABLE ledger_entries ("
    " ord bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " account_no integer NOT NULL,"
    " particular bytea NOT NULL CHECK (octet_length(particular) = 12),"
    " entry_day integer NOT NULL,"
    " entry_month integer NOT NULL,"
    " entry_year integer NOT NULL,"
    " kind bytea NOT NULL CHECK (octet_length(kind) = 1),"
    " alignment bytea NOT NULL CHECK (octet_length(alignment) = 3),"
    " interest real NOT NULL,"
    " amount real NOT NULL,"
    " balance real NOT NULL)",
    "CREATE INDEX ledger_entries_by_account ON ledger_entries (account_no, ord)",
    // The audit trail: the same lines as a folder's KASTERO.LOG. Counters
    // may add and read them, never change them; every save takes the head
    // row in turn, so the records are numbered and chained in commit order.
    "CREATE TABLE audit_trail (record bigint PRIMARY KEY, line text NOT NULL)",
    "CREATE TABLE audit_head ("
    " held boolean PRIMARY KEY CHECK (held), records bigint NOT NULL, last_hash text NOT NULL)",
    "INSERT INTO audit_head VALUES (TRUE, 0, repeat('0', 64))",
    // What the book held when its trail began, as a folder keeps it in
    // KASTERO.STK: the audit replays the trail from it.
    "CREATE TABLE audit_stock_accounts ("
    " ord bigint PRIMARY KEY, account_no integer NOT NULL, holder_name bytea NOT NULL,"
    " holder_address bytea NOT NULL, alignment bytea NOT NULL, balance real NOT NULL)",
    "CREATE TABLE audit_stock_entries ("
    " ord bigint PRIMARY KEY, account_no integer NOT NULL, particular bytea NOT NULL,"
    " entry_day integer NOT NULL, entry_month integer NOT NULL, entry_year integer NOT NULL,"
    " kind bytea NOT NULL, alignment bytea NOT NULL, interest real NOT NULL,"
    " amount real NOT NULL, balance real NOT NULL)",
};

constexpr const char* set_schema_version = "INSERT INTO kastero_schema (version) VALUES ($1)";
constexpr const char* read_schema_version = "SELECT version FROM kastero_schema";

constexpr const char* find_account_sql =
    "SELECT account_no, holder_name, holder_address, alignment, balance"
    " FROM accounts WHERE account_no = $1";
// The account with the trail's length, read in one snapshot: the holder's
// mark is the trail as it stood when the record was read.
constexpr const char* find_holder_sql =
    "SELECT a.account_no, a.holder_name, a.holder_address, a.alignment, a.balance, h.records"
    " FROM audit_head h LEFT JOIN accounts a ON a.account_no = $1";
// A closing of the account put on record after the holder's mark.
constexpr const char* closed_since_sql =
    "SELECT EXISTS (SELECT 1 FROM audit_trail WHERE record > $1 AND strpos(line, $2) > 0)";
constexpr const char* lock_account_sql =
    "SELECT account_no, holder_name, holder_address, alignment, balance"
    " FROM accounts WHERE account_no = $1 FOR UPDATE";
constexpr const char* accounts_page_sql =
    "SELECT ord, account_no, holder_name, holder_address, alignment, balance"
    " FROM accounts WHERE ord > $1 ORDER BY ord LIMIT $2";
constexpr const char* last_account_sql =
    "SELECT account_no FROM accounts ORDER BY ord DESC LIMIT 1";
constexpr const char* entries_page_sql =
    "SELECT ord, account_no, particular, entry_day, entry_month, entry_year, kind, alignment,"
    " interest, amount, balance"
    " FROM ledger_entries WHERE account_no = $1 AND ord > $2 ORDER BY ord LIMIT $3";
constexpr const char* first_entry_date_sql =
    "SELECT entry_day, entry_month, entry_year FROM ledger_entries"
    " WHERE account_no = $1 ORDER BY ord LIMIT 1";

constexpr const char* lock_openings_sql = "SELECT held FROM kastero_opening_lock FOR UPDATE";
constexpr const char* clear_leftover_entries_sql =
    "DELETE FROM ledger_entries WHERE account_no = $1"
    " AND NOT EXISTS (SELECT 1 FROM accounts WHERE account_no = $1)";
constexpr const char* insert_account_sql =
    "INSERT INTO accounts (account_no, holder_name, holder_address, alignment, balance)"
    " VALUES ($1, $2, $3, $4, $5)";
constexpr const char* insert_entry_sql =
    "INSERT INTO ledger_entries (account_no, particular, entry_day, entry_month, entry_year,"
    " kind, alignment, interest, amount, balance)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";
constexpr const char* set_balance_sql = "UPDATE accounts SET balance = $2 WHERE account_no = $1";
constexpr const char* set_name_address_sql =
    "UPDATE accounts SET holder_name = $2, holder_address = $3 WHERE account_no = $1";
constexpr const char* delete_account_sql = "DELETE FROM accounts WHERE account_no = $1";
constexpr const char* delete_entries_sql = "DELETE FROM ledger_entries WHERE account_no = $1";
constexpr const char* lock_trail_head_sql = "SELECT records, last_hash FROM audit_head FOR UPDATE";
constexpr const char* insert_trail_line_sql =
    "INSERT INTO audit_trail (record, line) VALUES ($1, $2)";
constexpr const char* move_trail_head_sql = "UPDATE audit_head SET records = $1, last_hash = $2";
constexpr const char* stock_accounts_sql =
    "INSERT INTO audit_stock_accounts SELECT ord, account_no, holder_name, holder_address,"
    " alignment, balance FROM accounts";
constexpr const char* stock_entries_sql =
    "INSERT INTO audit_stock_entries SELECT ord, account_no, particular, entry_day, entry_month,"
    " entry_year, kind, alignment, interest, amount, balance FROM ledger_entries";
constexpr const char* all_accounts_sql =
    "SELECT account_no, holder_name, holder_address, alignment, balance FROM accounts ORDER BY ord";
constexpr const char* all_entries_sql =
    "SELECT account_no, particular, entry_day, entry_month, entry_year, kind, alignment,"
    " interest, amount, balance FROM ledger_entries ORDER BY ord";
constexpr const char* account_entries_sql =
    "SELECT account_no, particular, entry_day, entry_month, entry_year, kind, alignment,"
    " interest, amount, balance FROM ledger_entries WHERE account_no = $1 ORDER BY ord";

// The record's columns, added to the parameters of a statement.
void add_params(pg::Params& p, const AccountRecord& a) {
  p.int4(a.account_no)
      .bytes(a.holder_name, sizeof a.holder_name)
      .bytes(a.holder_address, sizeof a.holder_address)
      .bytes(a.alignment, sizeof a.alignment)
      .float4(a.balance);
}

void add_params(pg::Params& p, const LedgerEntry& e) {
  p.int4(e.account_no)
      .bytes(e.particular, sizeof e.particular)
      .int4(e.day)
      .int4(e.month)
      .int4(e.year)
      .bytes(&e.kind, 1)
      .bytes(e.alignment, sizeof e.alignment)
      .float4(e.interest)
      .float4(e.amount)
      .float4(e.balance);
}

pg::Params account_params(const AccountRecord& a) {
  pg::Params p;
  add_params(p, a);
  return p;
}

pg::Params entry_params(const LedgerEntry& e) {
  pg::Params p;
  add_params(p, e);
  return p;
}

// The record in the row's columns from `c` on: number, name, address,
// alignment, balance. False for a row that does not hold a whole record.
bool read_account(const pg::Result& r, int row, int c, AccountRecord& into) {
  AccountRecord a;
  if (!r.int4(row, c, a.account_no) || !r.bytes(row, c + 1, a.holder_name, sizeof a.holder_name) ||
      !r.bytes(row, c + 2, a.holder_address, sizeof a.holder_address) ||
      !r.bytes(row, c + 3, a.alignment, sizeof a.alignment) || !r.float4(row, c + 4, a.balance))
    return false;
  into = a;
  return true;
}

bool read_entry(const pg::Result& r, int row, int c, LedgerEntry& into) {
  LedgerEntry e;
  if (!r.int4(row, c, e.account_no) || !r.bytes(row, c + 1, e.particular, sizeof e.particular) ||
      !r.int4(row, c + 2, e.day) || !r.int4(row, c + 3, e.month) || !r.int4(row, c + 4, e.year) ||
      !r.bytes(row, c + 5, &e.kind, 1) || !r.bytes(row, c + 6, e.alignment, sizeof e.alignment) ||
      !r.float4(row, c + 7, e.interest) || !r.float4(row, c + 8, e.amount) ||
      !r.float4(row, c + 9, e.balance))
    return false;
  into = e;
  return true;
}

// The interest due from the date of the account's first entry in the
// answer of first_entry_date_sql; 0 without entries, nothing for a failed
// read: it must not pass for an account without interest.
std::optional<float> interest_from_first_entry(const pg::Result& first, float balance, Date today) {
  if (!first.ok()) return std::nullopt;
  if (first.rows() == 0) return 0.0f;
  Date start;
  if (!first.int4(0, 0, start.day) || !first.int4(0, 1, start.month) ||
      !first.int4(0, 2, start.year))
    return std::nullopt;
  return interest_between(start, today, balance);
}

// The number of the last account in the answer of last_account_sql, 0 for
// an empty book.
std::optional<int32_t> read_last_number(const pg::Result& last) {
  if (!last.ok()) return std::nullopt;
  int32_t number = 0;
  if (last.rows() == 1 && !last.int4(0, 0, number)) return std::nullopt;
  return number;
}

// libpq's messages run over lines and tabs; the counter shows one line.
std::string one_line(std::string_view text) {
  std::string line;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!space)
      line += c;
    else if (!line.empty() && line.back() != ' ')
      line += ' ';
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::optional<std::string> create_schema(pg::Connection& c) {
  pg::Result begun = c.exec("BEGIN");
  if (!begun.ok()) return c.error();
  for (const char* statement : schema_statements) {
    if (!c.exec(statement).ok()) {
      std::string why = c.error();
      (void)c.exec("ROLLBACK");
      return why;
    }
  }
  if (!c.exec(set_schema_version, pg::Params().int4(schema_version)).ok()) {
    std::string why = c.error();
    (void)c.exec("ROLLBACK");
    return why;
  }
  const pg::Result committed = c.exec("COMMIT");
  if (committed.ok() && committed.command() == "COMMIT") return std::nullopt;
  return c.error();
}

// The answer of read_schema_version is the version this program knows;
// why not when it is not.
bool known_version(const pg::Result& version, std::string& why) {
  int32_t found = 0;
  if (version.rows() != 1 || !version.int4(0, 0, found)) {
    why = "the book's table kastero_schema does not hold one version";
    return false;
  }
  if (found == schema_version) return true;
  why = "the book's tables are of version " + std::to_string(found) +
        "; this program knows version " + std::to_string(schema_version);
  return false;
}

// The tables are there in the version this program knows, made now when
// the database has none.
bool ready_schema(pg::Connection& c, std::string& why) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const pg::Result version = c.exec(read_schema_version);
    if (version.ok()) return known_version(version, why);
    if (version.sqlstate() != "42P01") {  // anything but no such table
      why = c.error();
      return false;
    }
    const std::optional<std::string> failure = create_schema(c);
    if (!failure) continue;  // read the version back
    why = "the book's tables could not be made: " + *failure;
    if (c.lost()) return false;
    // Another program may have made them at the same moment: read again.
  }
  return false;
}

}  // namespace

// The statements of one save's transaction. After the first that fails the
// transaction is aborted, and nothing more is sent.
class DatabaseBook::Statements {
 public:
  explicit Statements(pg::Connection& connection) : connection_(connection) {}

  pg::Result run(const char* sql, const pg::Params& params = pg::Params()) {
    if (failed_) return pg::Result();
    pg::Result result = connection_.exec(sql, params);
    if (!result.ok()) {
      failed_ = true;
      sqlstate_ = result.sqlstate();
    }
    return result;
  }
  bool failed() const { return failed_; }
  const std::string& sqlstate() const { return sqlstate_; }

  // Puts the save on record, after the trail's last line; a book that held
  // accounts before its trail began has them taken stock of first. The
  // head row is taken last of all a save's locks, so no two saves wait
  // for each other in a circle.
  bool record(const AuditEvent& event, const Counter& counter) {
    const pg::Result head = run(lock_trail_head_sql);
    int64_t records = 0;
    if (!head.ok() || head.rows() != 1 || !head.int8(0, 0, records)) return false;
    TrailEnd end{static_cast<uint64_t>(records), std::string(head.field(0, 1))};
    if (end.records == 0) {
      // Every save puts itself on record before it changes a row: the
      // stock taken is the book as it was before it.
      std::vector<AccountRecord> accounts;
      std::vector<LedgerEntry> entries;
      if (!all_records(accounts, entries)) return false;
      if (!accounts.empty()) {
        AuditEvent stock{.change = Change::stock, .date = event.date};
        stock.stock.accounts = accounts.size();
        stock.stock.entries = entries.size();
        Sha256 master, ledger;
        for (const AccountRecord& a : accounts) {
          unsigned char bytes[AccountRecord::size];
          encode(a, bytes);
          master.add(bytes, sizeof bytes);
        }
        for (const LedgerEntry& e : entries) {
          unsigned char bytes[LedgerEntry::size];
          encode(e, bytes);
          ledger.add(bytes, sizeof bytes);
        }
        stock.stock.master_sha256 = master.hex_digest();
        stock.stock.ledger_sha256 = ledger.hex_digest();
        if (!run(stock_accounts_sql).ok() || !run(stock_entries_sql).ok() ||
            !append(stock, counter, end))
          return false;
      }
    }
    return append(event, counter, end) &&
           run(move_trail_head_sql,
               pg::Params().int8(static_cast<int64_t>(end.records)).text(end.previous_hash))
               .ok();
  }

  // Every entry of the account, in order.
  bool entries_of(int32_t account, std::vector<LedgerEntry>& into) {
    const pg::Result rows = run(account_entries_sql, pg::Params().int4(account));
    if (!rows.ok()) return false;
    for (int row = 0; row < rows.rows(); ++row) {
      LedgerEntry e;
      if (!read_entry(rows, row, 0, e)) return false;
      into.push_back(e);
    }
    return true;
  }

  // The account's row, locked until the transaction ends: every later
  // question of this save is asked of the balance now on file. A holder
  // whose account was closed since it was read holds none of it, whoever
  // holds the number now.
  Lookup lock_account(int32_t account, AccountRecord& into,
                      const std::optional<Holder>& holder = std::nullopt) {
    const pg::Result row = run(lock_account_sql, pg::Params().int4(account));
    if (!row.ok()) return Lookup::unreadable;
    if (row.rows() == 0) return Lookup::absent;
    if (!read_account(row, 0, 0, into)) return Lookup::unreadable;
    if (!holder) return Lookup::found;
    // A quote inside a text is escaped in a line: no name can hold this.
    const std::string closing = "\"change\":\"close\",\"account\":" + std::to_string(account) + ",";
    const pg::Result closed =
        run(closed_since_sql, pg::Params().int8(static_cast<int64_t>(holder->mark)).text(closing));
    if (!closed.ok() || closed.rows() != 1) return Lookup::unreadable;
    return closed.field(0, 0) == std::string_view("\1", 1) ? Lookup::absent : Lookup::found;
  }

 private:
  bool append(const AuditEvent& event, const Counter& counter, TrailEnd& end) {
    const std::string line = audit_line(event, counter, audit_now(), end);
    if (!run(insert_trail_line_sql,
             pg::Params().int8(static_cast<int64_t>(end.records + 1)).text(line))
             .ok())
      return false;
    end = trail_end_after(end, line);
    return true;
  }
  bool all_records(std::vector<AccountRecord>& accounts, std::vector<LedgerEntry>& entries) {
    const pg::Result a = run(all_accounts_sql);
    const pg::Result e = run(all_entries_sql);
    if (!a.ok() || !e.ok()) return false;
    for (int row = 0; row < a.rows(); ++row) {
      AccountRecord r;
      if (!read_account(a, row, 0, r)) return false;
      accounts.push_back(r);
    }
    for (int row = 0; row < e.rows(); ++row) {
      LedgerEntry r;
      if (!read_entry(e, row, 0, r)) return false;
      entries.push_back(r);
    }
    return true;
  }

  pg::Connection& connection_;
  bool failed_ = false;
  std::string sqlstate_;
};

DatabaseBook::DatabaseBook(std::string address, Counter counter)
    : address_(std::move(address)), counter_(std::move(counter)) {}

bool DatabaseBook::connect(std::string& error) {
  return ready(&error);
}

bool DatabaseBook::ready(std::string* error) {
  if (connection_.is_open()) return true;
  std::string why;
  if (!connection_.open(address_, why) || !ready_schema(connection_, why)) {
    connection_.close();
    if (error != nullptr) *error = one_line(without_password(why, address_));
    return false;
  }
  return true;
}

pg::Result DatabaseBook::query(const char* sql, const pg::Params& params) {
  const bool reused = connection_.is_open();
  if (!ready()) return pg::Result();
  pg::Result result = connection_.exec(sql, params);
  if (!result.ok() && reused && connection_.lost()) {
    // The server dropped the connection since the last statement (it was
    // restarted, say): a read is simply asked again on a new one.
    connection_.close();
    if (!ready()) return pg::Result();
    result = connection_.exec(sql, params);
  }
  return result;
}

bool DatabaseBook::begin() {
  const bool reused = connection_.is_open();
  if (!ready()) return false;
  if (connection_.exec(begin_sql).ok()) return true;
  // Found broken before anything of the save was sent (the server was
  // restarted since the last statement): the save starts again on a new
  // connection. One lost later fails the save; the server rolls it back.
  if (!reused || !connection_.lost()) return false;
  connection_.close();
  return ready() && connection_.exec(begin_sql).ok();
}

Opened DatabaseBook::save(const std::function<Opened(Statements&)>& body) {
  for (int attempt = 1;; ++attempt) {
    if (!begin()) return {};
    Statements statements(connection_);
    const Opened made = body(statements);
    std::string sqlstate;
    if (statements.failed()) {
      (void)connection_.exec("ROLLBACK");
      sqlstate = statements.sqlstate();
    } else if (made.outcome != Saved::done) {
      (void)connection_.exec("ROLLBACK");  // nothing was changed, whatever it answers
      return made;
    } else {
      // An aborted transaction answers COMMIT with ROLLBACK and no error.
      // A connection lost during COMMIT leaves the save made or not, and
      // the book cannot tell which: it is told as failed.
      const pg::Result committed = connection_.exec("COMMIT");
      if (committed.ok() && committed.command() == "COMMIT") return made;
      sqlstate = committed.sqlstate();
    }
    // Only a race lost to another counter is worth another try, whole.
    if (!is_race_lost(sqlstate) || attempt == save_attempts) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
  }
}

Lookup DatabaseBook::find_account(int32_t account, AccountRecord& into, Holder* holder) {
  if (holder == nullptr) {
    const pg::Result row = query(find_account_sql, pg::Params().int4(account));
    if (!row.ok()) return Lookup::unreadable;
    if (row.rows() == 0) return Lookup::absent;
    return read_account(row, 0, 0, into) ? Lookup::found : Lookup::unreadable;
  }
  const pg::Result row = query(find_holder_sql, pg::Params().int4(account));
  int64_t records = 0;
  if (!row.ok() || row.rows() != 1 || !row.int8(0, 5, records)) return Lookup::unreadable;
  if (row.field(0, 0).empty()) return Lookup::absent;
  if (!read_account(row, 0, 0, into)) return Lookup::unreadable;
  *holder = Holder{.mark = static_cast<uint64_t>(records)};
  return Lookup::found;
}

std::optional<int32_t> DatabaseBook::last_account_number() {
  return read_last_number(query(last_account_sql, pg::Params()));
}

NextNumber DatabaseBook::next_account_number() {
  const std::optional<int32_t> last = last_account_number();
  if (!last) return {};
  if (*last == largest_account_number) return {.state = Numbering::exhausted};
  return {.state = Numbering::given, .number = *last + 1};
}

std::optional<float> DatabaseBook::interest_due(int32_t account, float balance, Date today) {
  return interest_from_first_entry(query(first_entry_date_sql, pg::Params().int4(account)), balance,
                                   today);
}

// Pages through rows in their order: `page(after)` asks for the rows past
// `after`, each row its order and then the record from column 1. A page is
// read whole before the first visit: no statement is open while the
// operator reads the screen.
template <typename Record, typename Page, typename ReadRow>
bool DatabaseBook::page_through(Page page, ReadRow read_row,
                                const std::function<void(const Record&)>& visit) {
  int64_t after = std::numeric_limits<int64_t>::min();
  for (;;) {
    std::vector<Record> records;
    bool whole = true;
    {
      const pg::Result rows = page(after);
      if (!rows.ok()) return false;
      records.resize(static_cast<std::size_t>(rows.rows()));
      for (int row = 0; row < rows.rows(); ++row) {
        if (!rows.int8(row, 0, after) ||
            !read_row(rows, row, 1, records[static_cast<std::size_t>(row)])) {
          records.resize(static_cast<std::size_t>(row));
          whole = false;
          break;
        }
      }
    }
    for (const Record& record : records) visit(record);
    if (!whole) return false;
    if (static_cast<int64_t>(records.size()) < page_rows) return true;
  }
}

bool DatabaseBook::each_entry(int32_t account,
                              const std::function<void(const LedgerEntry&)>& visit) {
  return page_through<LedgerEntry>(
      [&](int64_t after) {
        return query(entries_page_sql, pg::Params().int4(account).int8(after).int8(page_rows));
      },
      read_entry, visit);
}

bool DatabaseBook::each_account(const std::function<void(const AccountRecord&)>& visit) {
  return page_through<AccountRecord>(
      [&](int64_t after) {
        return query(accounts_page_sql, pg::Params().int8(after).int8(page_rows));
      },
      read_account, visit);
}

Opened DatabaseBook::open_account(const Opening& o) {
  return save([&](Statements& s) -> Opened {
    // Openings take the lock row in turn: the last account read here is
    // the last one on file until this one commits.
    const pg::Result turn = s.run(lock_openings_sql);
    if (!turn.ok() || turn.rows() != 1) return {};
    const std::optional<int32_t> last = read_last_number(s.run(last_account_sql));
    if (!last) return {};
    if (*last == largest_account_number) return {.outcome = Saved::no_number_left};
    const int32_t account = *last + 1;
    // Entries that already carry the new number must not pass to the new
    // holder; those of a number still on file are kept, and the opening
    // then fails on the number being taken.
    const AccountRecord opened = make_account(account, o.name, o.address, o.deposit);
    const LedgerEntry first =
        make_entry(account, o.date, 'D', "INITIAL", 0.0f, o.deposit, o.deposit);
    if (!s.run(clear_leftover_entries_sql, pg::Params().int4(account)).ok() ||
        !s.record(AuditEvent{.change = Change::open,
                             .account = account,
                             .date = o.date,
                             .after = opened,
                             .entries = {first},
                             .verifier = o.verifier},
                  counter_) ||
        !s.run(insert_account_sql, account_params(opened)).ok() ||
        !s.run(insert_entry_sql, entry_params(first)).ok())
      return {};
    return {.outcome = Saved::done, .account = account};
  });
}

Saved DatabaseBook::post(const Posting& p) {
  const Opened made = save([&](Statements& s) -> Opened {
    AccountRecord before;
    const Lookup held = s.lock_account(p.account, before, p.holder);
    if (held == Lookup::absent) return {.outcome = Saved::account_closed};
    if (held == Lookup::unreadable) return {};
    if (p.kind == 'W' && p.amount > before.balance) return {.outcome = Saved::balance_changed};
    const std::optional<float> due = interest_from_first_entry(
        s.run(first_entry_date_sql, pg::Params().int4(p.account)), before.balance, p.interest_date);
    if (!due) return {};
    const float balance = balance_after(before.balance, p.kind, p.amount, *due);
    if (!std::isfinite(balance)) return {};
    AccountRecord after = before;
    after.balance = balance;
    const LedgerEntry entry =
        make_entry(p.account, p.date, p.kind, p.particular, *due, p.amount, balance);
    if (!s.record(AuditEvent{.change = Change::transaction,
                             .account = p.account,
                             .date = p.date,
                             .before = before,
                             .after = after,
                             .entries = {entry}},
                  counter_) ||
        !s.run(set_balance_sql, pg::Params().int4(p.account).float4(balance)).ok() ||
        !s.run(insert_entry_sql, entry_params(entry)).ok())
      return {};
    return {.outcome = Saved::done, .account = p.account};
  });
  return made.outcome;
}

Saved DatabaseBook::change_name_address(int32_t account, std::string_view name,
                                        std::string_view address, Date date,
                                        std::optional<Holder> holder) {
  const Opened made = save([&](Statements& s) -> Opened {
    // The kept texts come from the row as it is now, locked.
    AccountRecord before;
    const Lookup held = s.lock_account(account, before, holder);
    if (held == Lookup::absent) return {.outcome = Saved::account_closed};
    if (held == Lookup::unreadable) return {};
    AccountRecord after = before;
    set_name_address(after, name.empty() ? before.name() : std::string(name),
                     address.empty() ? before.address() : std::string(address));
    if (!s.record(AuditEvent{.change = Change::modify,
                             .account = account,
                             .date = date,
                             .before = before,
                             .after = after},
                  counter_) ||
        !s.run(set_name_address_sql, pg::Params()
                                         .int4(account)
                                         .bytes(after.holder_name, sizeof after.holder_name)
                                         .bytes(after.holder_address, sizeof after.holder_address))
             .ok())
      return {};
    return {.outcome = Saved::done, .account = account};
  });
  return made.outcome;
}

Saved DatabaseBook::close_account(int32_t account, Date date, std::optional<Holder> holder) {
  const Opened made = save([&](Statements& s) -> Opened {
    AccountRecord record;
    const Lookup held = s.lock_account(account, record, holder);
    if (held == Lookup::absent) return {.outcome = Saved::account_closed};
    if (held == Lookup::unreadable) return {};
    // The record keeps every entry the closing removes.
    AuditEvent closing{.change = Change::close, .account = account, .date = date, .before = record};
    if (!s.entries_of(account, closing.entries) || !s.record(closing, counter_) ||
        !s.run(delete_account_sql, pg::Params().int4(account)).ok() ||
        !s.run(delete_entries_sql, pg::Params().int4(account)).ok())
      return {};
    return {.outcome = Saved::done, .account = account};
  });
  return made.outcome;
}

namespace {

// Rows of one page of a whole table read for the files' images; every page
// is asked for within the one transaction, so all see the same snapshot.
constexpr int64_t image_page_rows = 10000;
// Rows of one INSERT of an import: enough to spare most round trips, few
// enough that one statement's text and parameters stay small.
constexpr std::size_t import_batch_rows = 50;

constexpr const char* snapshot_begin_sql = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
constexpr const char* all_entries_page_sql =
    "SELECT ord, account_no, particular, entry_day, entry_month, entry_year, kind, alignment,"
    " interest, amount, balance"
    " FROM ledger_entries WHERE ord > $1 ORDER BY ord LIMIT $2";
constexpr const char* held_sql =
    "SELECT (SELECT count(*) FROM accounts), (SELECT count(*) FROM ledger_entries)";
// Saves wait for the import; the counters' reads go on, and see the book
// as it was until the COMMIT.
constexpr const char* lock_tables_sql = "LOCK TABLE accounts, ledger_entries IN EXCLUSIVE MODE";
constexpr const char* clear_accounts_sql = "DELETE FROM accounts";
constexpr const char* clear_entries_sql = "DELETE FROM ledger_entries";

// A statement that failed, in one line without the password.
std::string failure(pg::Connection& c, const std::string& address) {
  return one_line(without_password(c.error(), address));
}

// Appends every row of one table, in the order of `ord`, each encoded as
// its file record; `sql` takes the last ord seen and the page size. False,
// and why, when the table could not be read whole.
template <class Record, class Read>
bool read_table(pg::Connection& c, const char* sql, Read read_row, std::vector<unsigned char>& into,
                std::string& why) {
  int64_t after = std::numeric_limits<int64_t>::min();
  for (;;) {
    const pg::Result page = c.exec(sql, pg::Params().int8(after).int8(image_page_rows));
    if (!page.ok()) {
      why = c.error();
      return false;
    }
    const std::size_t at = into.size();
    into.resize(at + static_cast<std::size_t>(page.rows()) * Record::size);
    for (int row = 0; row < page.rows(); ++row) {
      Record r;
      if (!page.int8(row, 0, after) || !read_row(page, row, 1, r)) {
        why = "a row of the book does not hold a whole record";
        return false;
      }
      encode(r, into.data() + at + static_cast<std::size_t>(row) * Record::size);
    }
    if (page.rows() < image_page_rows) return true;
  }
}

// Both tables, in the transaction the connection is in.
bool read_tables(pg::Connection& c, FileImages& into, std::string& why) {
  FileImages images;
  if (!read_table<AccountRecord>(c, accounts_page_sql, read_account, images.master, why) ||
      !read_table<LedgerEntry>(c, all_entries_page_sql, read_entry, images.ledger, why))
    return false;
  into = std::move(images);
  return true;
}

// The version of the tables, read without making them.
bool known_schema(pg::Connection& c, std::string& why) {
  const pg::Result version = c.exec(read_schema_version);
  if (!version.ok()) {
    why = version.sqlstate() == "42P01"
              ? "the database holds no book (it has no table kastero_schema)"
              : c.error();
    return false;
  }
  return known_version(version, why);
}

AccountRecord decode(const unsigned char* bytes, const AccountRecord*) {
  return decode_account(bytes);
}
LedgerEntry decode(const unsigned char* bytes, const LedgerEntry*) {
  return decode_entry(bytes);
}

// Every record of the image, in its order, a batch of rows to an INSERT:
// the rows of a multi-row VALUES list take their identities one after
// another.
// With `numbered`, each row's first column is its place, from 1.
template <class Record>
bool insert_all(pg::Connection& c, const char* head, int columns,
                const std::vector<unsigned char>& image, bool numbered = false) {
  const std::size_t records = image.size() / Record::size;
  if (numbered) ++columns;
  for (std::size_t first = 0; first < records; first += import_batch_rows) {
    const std::size_t count = std::min(import_batch_rows, records - first);
    std::string sql = head;
    pg::Params params;
    int next = 1;
    for (std::size_t i = 0; i < count; ++i) {
      sql += i == 0 ? " VALUES (" : ", (";
      for (int k = 0; k < columns; ++k) sql += (k == 0 ? "$" : ", $") + std::to_string(next++);
      sql += ')';
      if (numbered) params.int8(static_cast<int64_t>(first + i + 1));
      add_params(params, decode(image.data() + (first + i) * Record::size,
                                static_cast<const Record*>(nullptr)));
    }
    if (!c.exec(sql.c_str(), params).ok()) return false;
  }
  return true;
}

// The trail's lines as its records 1, 2, ..., a batch to an INSERT.
bool insert_lines(pg::Connection& c, const std::vector<std::string>& lines) {
  for (std::size_t first = 0; first < lines.size(); first += import_batch_rows) {
    const std::size_t count = std::min(import_batch_rows, lines.size() - first);
    std::string sql = "INSERT INTO audit_trail (record, line)";
    pg::Params params;
    for (std::size_t i = 0; i < count; ++i) {
      sql += (i == 0 ? " VALUES ($" : ", ($") + std::to_string(2 * i + 1) + ", $" +
             std::to_string(2 * i + 2) + ")";
      params.int8(static_cast<int64_t>(first + i + 1)).text(lines[first + i]);
    }
    if (!c.exec(sql.c_str(), params).ok()) return false;
  }
  return true;
}

constexpr const char* insert_accounts_head =
    "INSERT INTO accounts (account_no, holder_name, holder_address, alignment, balance)";
constexpr const char* insert_entries_head =
    "INSERT INTO ledger_entries (account_no, particular, entry_day, entry_month, entry_year,"
    " kind, alignment, interest, amount, balance)";
constexpr const char* insert_stock_accounts_head =
    "INSERT INTO audit_stock_accounts (ord, account_no, holder_name, holder_address, alignment,"
    " balance)";
constexpr const char* insert_stock_entries_head =
    "INSERT INTO audit_stock_entries (ord, account_no, particular, entry_day, entry_month,"
    " entry_year, kind, alignment, interest, amount, balance)";

}  // namespace

namespace {

// A connection in a read-only snapshot of the book, its tables of the known
// version; false, and why in `error`, when there is none.
bool begin_snapshot(pg::Connection& c, const std::string& address, std::string& error) {
  std::string why;
  if (!c.open(address, why)) {
    error = one_line(without_password(why, address));
    return false;
  }
  if (!c.exec(snapshot_begin_sql).ok()) {
    error = failure(c, address);
    return false;
  }
  if (!known_schema(c, why)) {
    (void)c.exec("ROLLBACK");
    error = one_line(without_password(why, address));
    return false;
  }
  return true;
}

// Every row of a result as its file record, appended to `into`.
template <class Record, class Read>
bool append_rows(const pg::Result& rows, Read read_row, std::vector<unsigned char>& into) {
  for (int row = 0; row < rows.rows(); ++row) {
    Record r;
    if (!read_row(rows, row, 0, r)) return false;
    unsigned char bytes[Record::size];
    encode(r, bytes);
    into.insert(into.end(), bytes, bytes + sizeof bytes);
  }
  return true;
}

}  // namespace

bool read_file_images(const std::string& address, FileImages& into, std::string& error) {
  pg::Connection c;
  if (!begin_snapshot(c, address, error)) return false;
  std::string why;
  if (!read_tables(c, into, why)) {
    (void)c.exec("ROLLBACK");
    error = one_line(without_password(why, address));
    return false;
  }
  // Read only: whatever the end answers, what was read stands.
  (void)c.exec("COMMIT");
  return true;
}

bool read_trail_images(const std::string& address, BookImage& into, std::string& error) {
  pg::Connection c;
  if (!begin_snapshot(c, address, error)) return false;
  BookImage images{.database = true};
  images.stock.emplace();
  std::string why;
  // The reason is the first refused statement's (a table the role may not
  // read, say): the server answers every later one of the transaction
  // only that it is aborted.
  const auto exec = [&](const char* sql) {
    pg::Result result = c.exec(sql);
    if (!result.ok() && why.empty()) why = c.error();
    return result;
  };
  const pg::Result lines = exec("SELECT line FROM audit_trail ORDER BY record");
  const pg::Result stock_accounts = exec(
      "SELECT account_no, holder_name, holder_address, alignment, balance"
      " FROM audit_stock_accounts ORDER BY ord");
  const pg::Result stock_entries = exec(
      "SELECT account_no, particular, entry_day, entry_month, entry_year, kind, alignment,"
      " interest, amount, balance FROM audit_stock_entries ORDER BY ord");
  const pg::Result head = exec("SELECT records, last_hash FROM audit_head");
  bool whole = why.empty() && read_tables(c, images.book, why);
  // The row as it is, for the audit to hold against the lines.
  int64_t head_records = 0;
  if (whole && head.rows() == 1 && head.int8(0, 0, head_records))
    images.head = TrailEnd{static_cast<uint64_t>(head_records), std::string(head.field(0, 1))};
  for (int row = 0; whole && row < lines.rows(); ++row)
    images.lines.emplace_back(lines.field(row, 0));
  whole = whole && append_rows<AccountRecord>(stock_accounts, read_account, images.stock->master) &&
          append_rows<LedgerEntry>(stock_entries, read_entry, images.stock->ledger);
  if (!whole) {
    if (why.empty()) why = c.error();
    (void)c.exec("ROLLBACK");
    error = one_line(without_password(why, address));
    return false;
  }
  (void)c.exec("COMMIT");
  into = std::move(images);
  return true;
}

ImportResult write_file_images(const std::string& address, const FileImages& images, bool replace,
                               std::string& error, const BookImage* trail) {
  ImportResult result;
  if (images.master.size() % AccountRecord::size != 0 ||
      images.ledger.size() % LedgerEntry::size != 0) {
    error = "the files to import hold a part of a record";
    return result;
  }
  pg::Connection c;
  std::string why;
  if (!c.open(address, why) || !ready_schema(c, why)) {
    error = one_line(without_password(why, address));
    return result;
  }
  const auto fail = [&](std::string reason) {
    (void)c.exec("ROLLBACK");
    error = one_line(without_password(reason, address));
    return result;
  };
  if (!c.exec("BEGIN ISOLATION LEVEL READ COMMITTED").ok()) return fail(c.error());
  // Openings first, as an opening takes them, then every other save.
  const pg::Result turn = c.exec(lock_openings_sql);
  if (!turn.ok() || turn.rows() != 1) return fail(c.error());
  if (!c.exec(lock_tables_sql).ok()) return fail(c.error());
  const pg::Result held = c.exec(held_sql);
  if (!held.ok() || !held.int8(0, 0, result.accounts) || !held.int8(0, 1, result.entries))
    return fail(c.error());
  if (!replace && (result.accounts > 0 || result.entries > 0)) {
    (void)c.exec("ROLLBACK");
    result.outcome = Imported::not_empty;
    return result;
  }
  if (!c.exec(clear_entries_sql).ok() || !c.exec(clear_accounts_sql).ok() ||
      !insert_all<AccountRecord>(c, insert_accounts_head, 5, images.master) ||
      !insert_all<LedgerEntry>(c, insert_entries_head, 10, images.ledger))
    return fail(c.error());
  FileImages back;
  if (!read_tables(c, back, why)) return fail(why);
  if (back.master != images.master || back.ledger != images.ledger)
    return fail("the book read back within the import differs from what was imported");
  if (trail != nullptr && !trail->lines.empty()) {
    // Taken last, as a save takes it.
    const pg::Result head = c.exec(lock_trail_head_sql);
    int64_t records = 0;
    if (!head.ok() || head.rows() != 1 || !head.int8(0, 0, records)) return fail(c.error());
    result.own_trail = records;
    if (records == 0) {
      const std::optional<LineEnd> last = line_end(trail->lines.back());
      if (!last || last->record != trail->lines.size())
        return fail("the trail's last line is not its last record");
      static const FileImages none;
      const FileImages& stock = trail->stock ? *trail->stock : none;
      if (!insert_lines(c, trail->lines) ||
          !insert_all<AccountRecord>(c, insert_stock_accounts_head, 5, stock.master, true) ||
          !insert_all<LedgerEntry>(c, insert_stock_entries_head, 10, stock.ledger, true) ||
          !c.exec(move_trail_head_sql,
                  pg::Params().int8(static_cast<int64_t>(last->record)).text(last->hash))
               .ok())
        return fail(c.error());
      const pg::Result count = c.exec("SELECT count(*) FROM audit_trail");
      int64_t lines = 0;
      if (!count.ok() || !count.int8(0, 0, lines) ||
          lines != static_cast<int64_t>(trail->lines.size()))
        return fail("the trail read back within the import differs from what was imported");
      result.trail_carried = true;
    }
  }
  const pg::Result committed = c.exec("COMMIT");
  if (!committed.ok() || committed.command() != "COMMIT")
    return fail(committed.ok() ? "the server rolled the import back" : c.error());
  result.outcome = Imported::done;
  return result;
}

std::unique_ptr<DatabaseBook> open_database_book(const std::string& address, std::string& error) {
  // The address is not repeated: it may carry a password.
  if (!address.starts_with("postgresql://") && !address.starts_with("postgres://")) {
    error = "the address of the book does not begin with postgresql://";
    return nullptr;
  }
  auto book = std::make_unique<DatabaseBook>(address, this_counter());
  if (!book->connect(error)) return nullptr;
  return book;
}

}  // namespace kastero
