#include "book/database_images.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "book/audit_trail.hpp"
#include "book/database_rows.hpp"
#include "book/database_schema.hpp"
#include "book/pg_connection.hpp"
#include "book/pg_password.hpp"

namespace kastero {

using db::add_params;
using db::one_line;
using db::read_account;
using db::read_entry;

namespace {

constexpr const char* accounts_page_sql =
    "SELECT ord, account_no, holder_name, holder_address, alignment, balance"
    " FROM accounts WHERE ord > $1 ORDER BY ord LIMIT $2";
constexpr const char* lock_openings_sql = "SELECT held FROM kastero_opening_lock FOR UPDATE";
constexpr const char* lock_trail_head_sql = "SELECT records, last_hash FROM audit_head FOR UPDATE";
constexpr const char* move_trail_head_sql = "UPDATE audit_head SET records = $1, last_hash = $2";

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
  if (!db::known_book(c, why)) {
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

bool read_trail_images(const std::string& address, TrailImages& into, std::string& error) {
  pg::Connection c;
  if (!begin_snapshot(c, address, error)) return false;
  TrailImages images;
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
  // Records that wait to be sealed follow, each sealed here as the server
  // would seal it now: the snapshot's trail explains the snapshot's book.
  const pg::Result waiting = exec("SELECT body FROM audit_pending ORDER BY seq");
  whole = whole && waiting.ok();
  if (whole && waiting.rows() > 0) {
    TrailEnd end;
    if (!images.lines.empty()) {
      const std::optional<LineEnd> last = line_end(images.lines.back());
      end = last ? TrailEnd{last->record, last->hash}
                 : trail_end_after(TrailEnd{images.lines.size() - 1, ""}, images.lines.back());
    }
    for (int row = 0; row < waiting.rows(); ++row) {
      images.lines.push_back(sealed_line(waiting.field(row, 0), end));
      end = trail_end_after(end, images.lines.back());
    }
  }
  whole = whole && append_rows<AccountRecord>(stock_accounts, read_account, images.stock.master) &&
          append_rows<LedgerEntry>(stock_entries, read_entry, images.stock.ledger);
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
                               std::string& error, const TrailImages* trail) {
  ImportResult result;
  if (images.master.size() % AccountRecord::size != 0 ||
      images.ledger.size() % LedgerEntry::size != 0) {
    error = "the files to import hold a part of a record";
    return result;
  }
  pg::Connection c;
  std::string why;
  if (!c.open(address, why) || !db::known_book(c, why)) {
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
  // Taken last, as a save takes it. A book that has a trail keeps it; one
  // that has none gets the one given, or else begins its own here, in the
  // import's transaction: no save ever takes stock of a large book.
  const pg::Result head = c.exec(lock_trail_head_sql);
  int64_t records = 0;
  if (!head.ok() || head.rows() != 1 || !head.int8(0, 0, records)) return fail(c.error());
  const pg::Result waiting = c.exec("SELECT count(*) FROM audit_pending");
  int64_t pending = 0;
  if (!waiting.ok() || !waiting.int8(0, 0, pending)) return fail(c.error());
  const int64_t on_record = records + pending;
  const bool given = trail != nullptr && !trail->lines.empty();
  if (given) result.own_trail = on_record;
  if (on_record == 0 && given) {
    const std::optional<LineEnd> last = line_end(trail->lines.back());
    if (!last || last->record != trail->lines.size())
      return fail("the trail's last line is not its last record");
    if (!insert_lines(c, trail->lines) ||
        !insert_all<AccountRecord>(c, insert_stock_accounts_head, 5, trail->stock.master, true) ||
        !insert_all<LedgerEntry>(c, insert_stock_entries_head, 10, trail->stock.ledger, true) ||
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
  } else if (on_record == 0) {
    bool taken = false;
    if (!db::take_stock(c, taken, why)) return fail(why);
  }
  const pg::Result committed = c.exec("COMMIT");
  if (!committed.ok() || committed.command() != "COMMIT")
    return fail(committed.ok() ? "the server rolled the import back" : c.error());
  result.outcome = Imported::done;
  return result;
}

}  // namespace kastero
