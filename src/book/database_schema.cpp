/*
 * Checks, sets up and upgrades the book's tables, and begins an audit trail with a stock-taking.
 * The set-up runs in one transaction, from the lock through the version and the scripts to the
 * COMMIT. A stock-taking pages through accounts and then entries, feeds the same bytes to a hash
 * and to the snapshot's parts, and then writes the trail's first line. The helpers open no
 * transaction of their own: after a failure, what they wrote goes only if the caller rolls back.
 */
#include "book/database_schema.hpp"

#include <ctime>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "book/audit_trail.hpp"
#include "book/database_rows.hpp"
#include "book/sql/scripts.hpp"

namespace kastero::db {

namespace {

// to_regclass gives NULL for a missing table where a plain SELECT from it would raise an error and
// spoil the transaction.
constexpr const char* table_there_sql =
    "SELECT pg_catalog.to_regclass('public.kastero_schema') IS NOT NULL";
constexpr const char* read_version_sql = "SELECT version FROM public.kastero_schema";
// The saves' text assumes it: a line's hash is of its UTF-8 bytes.
constexpr const char* encoding_sql =
    "SELECT pg_catalog.pg_encoding_to_char(encoding)"
    " FROM pg_catalog.pg_database WHERE datname = current_database()";
// Two runs of the set-up at once wait for each other.
constexpr const char* init_lock_sql = "SELECT pg_catalog.pg_advisory_xact_lock(4801, 2)";
// Bounds the rows held in memory at once; a page with fewer rows than this is taken as the last.
constexpr int64_t stock_page_rows = 10000;
// A part is sent once it reaches this size, so it can be larger by what the last add brought.
constexpr std::size_t stock_part_bytes = 1 << 20;

// The version row, or 0 for a database without the table; nothing (and
// why) when it cannot be read.
std::optional<int32_t> read_version(pg::Connection& c, std::string& why) {
  // Asked first, so that a transaction under way goes on without the table.
  const pg::Result there = c.exec(table_there_sql);
  if (!there.ok() || there.rows() != 1) {
    why = c.error();
    return std::nullopt;
  }
  // The answer comes in binary, where false is a single zero byte; the length is given because a
  // plain literal would end at that byte.
  if (there.field(0, 0) == std::string_view("\0", 1)) return 0;
  const pg::Result version = c.exec(read_version_sql);
  if (!version.ok()) {
    why = c.error();
    return std::nullopt;
  }
  int32_t found = 0;
  // A stored version below 1 is refused, so that 0 can only mean that the table is missing.
  if (version.rows() != 1 || !version.int4(0, 0, found) || found < 1) {
    why = "the book's table kastero_schema does not hold one version";
    return std::nullopt;
  }
  return found;
}

bool run(pg::Connection& c, const std::string& sql, std::string& why) {
  if (c.exec_script(sql)) return true;
  why = c.error();
  return false;
}

// Every record of a table in its order, hashed as the file's bytes.
// Every record of a table in its order, hashed as the file's bytes and
// written as the snapshot's. The pages are read whole before the parts are
// written: one statement at a time on the connection.
template <class Record, class Read>
bool hash_table(pg::Connection& c, const char* table, const char* columns, Read read_row,
                uint64_t& count, std::string& sha, StockWriter& stock, std::string& why) {
  Sha256 hash;
  // Starts at the lowest value and then holds the last ord read: after a page that ends at ord
  // 10000, the next asks for ord > 10000.
  int64_t after = std::numeric_limits<int64_t>::min();
  const std::string sql = std::string("SELECT ord, ") + columns + " FROM public." + table +
                          " WHERE ord > $1 ORDER BY ord LIMIT $2";
  for (;;) {
    const pg::Result page = c.exec(sql.c_str(), pg::Params().int8(after).int8(stock_page_rows));
    if (!page.ok()) {
      why = c.error();
      return false;
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(page.rows()) * Record::size);
    for (int row = 0; row < page.rows(); ++row) {
      Record r;
      // Column 0 is ord and moves the next page's start; the record's own columns begin at 1.
      if (!page.int8(row, 0, after) || !read_row(page, row, 1, r)) {
        why = "a row of the book does not hold a whole record";
        return false;
      }
      encode(r, bytes.data() + static_cast<std::size_t>(row) * Record::size);
      ++count;
    }
    hash.add(bytes.data(), bytes.size());
    if (!stock.add(bytes.data(), bytes.size())) {
      why = c.error();
      return false;
    }
    // 25000 rows take pages of 10000, 10000 and 5000; 20000 rows take a third, empty page, which
    // adds nothing to the hash.
    if (page.rows() < stock_page_rows) break;
  }
  sha = hash.hex_digest();
  return true;
}

}  // namespace

// True only when the versions are equal. A missing, older or newer book each gets its own reason,
// and only the first two are sent to the set-up.
bool known_book(pg::Connection& c, std::string& why) {
  const std::optional<int32_t> version = read_version(c, why);
  if (!version) return false;
  if (*version == schema_version) return true;
  if (*version == 0)
    why =
        "the database holds no book (it has no table kastero_schema): make one with "
        "kastero-files init";
  else if (*version < schema_version)
    why = "the book's tables are of version " + std::to_string(*version) +
          "; this program knows version " + std::to_string(schema_version) +
          ": upgrade them with kastero-files init";
  else
    why = "the book's tables are of version " + std::to_string(*version) +
          "; this program knows version " + std::to_string(schema_version);
  return false;
}

// Bytes gather across calls and across tables, so one part may hold the end of the accounts and
// the start of the entries. With 600000 bytes added twice, the first call sends nothing and the
// second sends one part of 1200000.
bool StockWriter::add(const unsigned char* bytes, std::size_t size) {
  part_.append(reinterpret_cast<const char*>(bytes), size);
  return part_.size() < stock_part_bytes || flush();
}

// Must follow the last add, or the bytes still short of a full part are never written. With
// nothing left over, no empty part is made.
bool StockWriter::finish() {
  return part_.empty() || flush();
}

// The number is used up and the buffer emptied even when the INSERT fails, so a failed part cannot
// be sent again.
bool StockWriter::flush() {
  const bool written = c_.exec("INSERT INTO public.audit_stock (part, bytes) VALUES ($1, $2)",
                               pg::Params().int8(next_++).bytes(part_.data(), part_.size()))
                           .ok();
  part_.clear();
  return written;
}

// For an empty trail only: the line is built on an empty TrailEnd and stored as record 1, and the
// head is set to match it.
bool put_stock_on_record(pg::Connection& c, const Stock& stock, std::string& why) {
  const pg::Result who = c.exec("SELECT session_user::text");
  if (!who.ok() || who.rows() != 1) {
    why = c.error();
    return false;
  }
  Counter counter = this_counter();
  // The operator on record is the role that logged in to the server, which SET ROLE does not
  // change.
  counter.operator_name = std::string(who.field(0, 0));
  // The clock is read once, so the event's date and the line's time come from the same moment.
  const std::time_t now = audit_now();
  std::tm utc{};
  gmtime_r(&now, &utc);
  // tm_mon counts from 0 and tm_year from 1900: 0 and 124 become January 2024.
  const AuditEvent event{
      .change = Change::stock,
      .date = {.day = utc.tm_mday, .month = utc.tm_mon + 1, .year = utc.tm_year + 1900},
      .stock = stock};
  const std::string line = audit_line(event, counter, now, TrailEnd{});
  const TrailEnd end = trail_end_after(TrailEnd{}, line);
  if (!c.exec("INSERT INTO public.audit_trail (record, line) VALUES (1, $1)",
              pg::Params().text(line))
           .ok() ||
      !c.exec("UPDATE public.audit_head SET records = 1, last_hash = $1",
              pg::Params().text(end.previous_hash))
           .ok()) {
    why = c.error();
    return false;
  }
  return true;
}

// True with `taken` false means that the book holds no accounts, which is no failure. Accounts
// must be read before entries, since the snapshot is one run of bytes in that order.
bool take_stock(pg::Connection& c, bool& taken, std::string& why) {
  taken = false;
  Stock stock;
  StockWriter snapshot(c);
  if (!hash_table<AccountRecord>(c, "accounts", account_columns, read_account, stock.accounts,
                                 stock.master_sha256, snapshot, why) ||
      !hash_table<LedgerEntry>(c, "ledger_entries", entry_columns, read_entry, stock.entries,
                               stock.ledger_sha256, snapshot, why))
    return false;
  // Accounts alone decide. The last part has not been sent yet, so what is still in the buffer is
  // simply left unwritten.
  if (stock.accounts == 0) {
    // Nothing to take stock of: the parts written of the ledger's stray
    // entries go again.
    if (!c.exec("DELETE FROM public.audit_stock").ok()) {
      why = c.error();
      return false;
    }
    return true;
  }
  if (!snapshot.finish()) {
    why = c.error();
    return false;
  }
  if (!put_stock_on_record(c, stock, why)) return false;
  taken = true;
  return true;
}

// Version 1 kept the snapshot as rows of two tables: they become the parts
// of version 2's, as a folder's KASTERO.STK holds them, and go.
bool move_stock_of_version_1(pg::Connection& c, std::string& why) {
  // Only the paging and the writing of parts are wanted here; the counts and hashes are thrown
  // away.
  Stock unused;
  StockWriter snapshot(c);
  if (!hash_table<AccountRecord>(c, "audit_stock_accounts", account_columns, read_account,
                                 unused.accounts, unused.master_sha256, snapshot, why) ||
      !hash_table<LedgerEntry>(c, "audit_stock_entries", entry_columns, read_entry, unused.entries,
                               unused.ledger_sha256, snapshot, why))
    return false;
  // The last part is sent before the old tables are dropped, as they hold the rows it was made
  // from.
  if (!snapshot.finish() ||
      !c.exec("DROP TABLE public.audit_stock_accounts, public.audit_stock_entries").ok()) {
    why = c.error();
    return false;
  }
  return true;
}

bool initialise_book(pg::Connection& c, Initialised& done, std::string& why) {
  // The reason is taken by value, so the connection's message is copied before the ROLLBACK runs
  // on the same connection.
  const auto fail = [&](std::string reason) {
    why = std::move(reason);
    (void)c.exec("ROLLBACK");
    return false;
  };
  if (!c.exec("BEGIN").ok()) return fail(c.error());
  // Taken before the version is read, so a second set-up looks at it only after the first has
  // ended. The end of the transaction frees the lock.
  if (!c.exec(init_lock_sql).ok()) return fail(c.error());
  const pg::Result encoding = c.exec(encoding_sql);
  if (!encoding.ok() || encoding.rows() != 1) return fail(c.error());
  if (encoding.field(0, 0) != "UTF8")
    return fail("the database's encoding is " + std::string(encoding.field(0, 0)) +
                "; a book needs UTF8 (createdb -E UTF8 -T template0)");
  std::string reason;
  const std::optional<int32_t> version = read_version(c, reason);
  if (!version) return fail(reason);
  done.from_version = *version;
  if (*version > schema_version)
    return fail("the book's tables are of version " + std::to_string(*version) +
                "; this program knows version " + std::to_string(schema_version));
  if (*version == 0) {
    if (!run(c, sql::tables(), reason) || !run(c, sql::tables_common(), reason))
      return fail(reason);
  } else if (*version == 1) {
    if (!run(c, sql::tables_since_1(), reason) || !run(c, sql::tables_common(), reason))
      return fail(reason);
  }
  // Removing and inserting leaves exactly one row, as read_version demands, whether the table is
  // new or old.
  if (*version < schema_version) {
    if (!c.exec("DELETE FROM public.kastero_schema").ok() ||
        !c.exec("INSERT INTO public.kastero_schema (version) VALUES ($1)",
                pg::Params().int4(schema_version))
             .ok())
      return fail(c.error());
  }
  // Comes after the table scripts, because the parts are written to audit_stock.
  if (*version == 1 && !move_stock_of_version_1(c, reason)) return fail(reason);
  // These run for a book already at the current version too, so the scripts must bear being run
  // again.
  if (!run(c, sql::rules(), reason) || !run(c, sql::book(), reason) ||
      !run(c, sql::roles(), reason))
    return fail(reason);
  // A book of version 1 took stock at its first save; its saves now never
  // do, so an upgraded book whose trail has not begun begins it here.
  if (*version == 1) {
    // A trail that already has records is left alone; only a count of 0 leads to a stock-taking.
    const pg::Result head = c.exec("SELECT records FROM public.audit_head");
    int64_t records = 0;
    if (!head.ok() || head.rows() != 1 || !head.int8(0, 0, records)) return fail(c.error());
    if (records == 0 && !take_stock(c, done.stock_taken, reason)) return fail(reason);
  }
  // PostgreSQL answers the COMMIT of a failed transaction with the tag ROLLBACK and no error, so
  // the tag is checked as well.
  const pg::Result committed = c.exec("COMMIT");
  if (!committed.ok() || committed.command() != "COMMIT")
    return fail(committed.ok() ? "the server rolled the set-up back" : c.error());
  return true;
}

}  // namespace kastero::db
