#include "book/database_images.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "book/audit_check.hpp"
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

constexpr auto accounts_page_sql = db::joined(
    "SELECT ord, ", db::account_columns, " FROM accounts WHERE ord > $1 ORDER BY ord LIMIT $2");
constexpr const char* lock_openings_sql = "SELECT held FROM kastero_opening_lock FOR UPDATE";
constexpr const char* lock_trail_head_sql = "SELECT records, last_hash FROM audit_head FOR UPDATE";
constexpr const char* move_trail_head_sql = "UPDATE audit_head SET records = $1, last_hash = $2";

// Rows of one page of a whole table read for the files' images; every page
// is asked for within the one transaction, so all see the same snapshot.
constexpr int64_t image_page_rows = 10000;

constexpr const char* snapshot_begin_sql = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
constexpr auto all_entries_page_sql = db::joined(
    "SELECT ord, ", db::entry_columns, " FROM ledger_entries WHERE ord > $1 ORDER BY ord LIMIT $2");
constexpr auto copy_accounts_in_sql =
    db::joined("COPY accounts (", db::account_columns, ") FROM STDIN (FORMAT binary)");
constexpr auto copy_entries_in_sql =
    db::joined("COPY ledger_entries (", db::entry_columns, ") FROM STDIN (FORMAT binary)");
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
  if (!read_table<AccountRecord>(c, accounts_page_sql.data(), read_account, images.master, why) ||
      !read_table<LedgerEntry>(c, all_entries_page_sql.data(), read_entry, images.ledger, why))
    return false;
  into = std::move(images);
  return true;
}

// COPY's binary form, big-endian: a header, each row its field count and
// each field its length and bytes, and a trailer.
void put_be16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}
void put_be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}
uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void put_int(std::string& out, const unsigned char* le) {
  put_be32(out, 4);
  put_be32(out, le32(le));  // an int4 or a float4, its bits as they are
}
void put_bytes(std::string& out, const unsigned char* bytes, std::size_t size) {
  put_be32(out, static_cast<uint32_t>(size));
  out.append(reinterpret_cast<const char*>(bytes), size);
}
void put_copy_header(std::string& out) {
  out.append("PGCOPY\n\377\r\n\0", 11);
  put_be32(out, 0);  // flags
  put_be32(out, 0);  // no header extension
}

using A = AccountRecord;
using E = LedgerEntry;

// A record of the file, as a row of its table.
void put_row(std::string& out, const unsigned char* r, const AccountRecord*) {
  put_be16(out, 5);
  put_int(out, r);
  put_bytes(out, r + A::name_offset, A::name_width);
  put_bytes(out, r + A::address_offset, A::address_width);
  put_bytes(out, r + A::alignment_offset, 2);
  put_int(out, r + A::balance_offset);
}
void put_row(std::string& out, const unsigned char* r, const LedgerEntry*) {
  put_be16(out, 10);
  put_int(out, r);
  put_bytes(out, r + E::particular_offset, E::particular_width);
  put_int(out, r + E::day_offset);
  put_int(out, r + E::month_offset);
  put_int(out, r + E::year_offset);
  put_bytes(out, r + E::kind_offset, 1);
  put_bytes(out, r + E::alignment_offset, 3);
  put_int(out, r + E::interest_offset);
  put_int(out, r + E::amount_offset);
  put_int(out, r + E::balance_offset);
}

// Records of a run in one run of it: the source read a batch at a time,
// each batch sent as COPY rows, hashed as the file's bytes, and counted.
constexpr std::size_t copy_batch_records = 8192;

template <class Record>
bool copy_records(pg::Connection& c, const char* sql, RecordRun& run, Sha256& hash, uint64_t& count,
                  const std::function<void(uint64_t)>& progress, uint64_t& done) {
  bool header = true, trailer = false, failed = false;
  std::vector<unsigned char> batch;
  const bool copied = c.copy_in(
      sql,
      [&](std::string& piece) {
        if (trailer) return false;
        if (header) {
          put_copy_header(piece);
          header = false;
        }
        batch.clear();
        const bool more = run.next(batch, copy_batch_records);
        if (run.failed() || batch.size() % Record::size != 0) {
          failed = true;
          return false;
        }
        hash.add(batch.data(), batch.size());
        const std::size_t records = batch.size() / Record::size;
        piece.reserve(piece.size() + records * (Record::size + 64));
        for (std::size_t i = 0; i < records; ++i)
          put_row(piece, batch.data() + i * Record::size, static_cast<const Record*>(nullptr));
        count += records;
        done += records;
        if (progress) progress(done);
        if (!more) {
          put_be16(piece, 0xFFFF);  // the trailer
          trailer = true;
        }
        return true;
      },
      failed);
  return copied && !failed;
}

// The trail's lines as its records 1, 2, ...: COPY's text form, each line
// escaped as it asks.
bool copy_lines(pg::Connection& c, const std::vector<std::string>& lines) {
  std::size_t next = 0;
  const bool failed = false;
  return c.copy_in(
      "COPY audit_trail (record, line) FROM STDIN",
      [&](std::string& piece) {
        for (; next < lines.size() && piece.size() < (1u << 20); ++next) {
          piece += std::to_string(next + 1);
          piece += '\t';
          for (const char ch : lines[next]) {
            if (ch == '\\')
              piece += "\\\\";
            else if (ch == '\t')
              piece += "\\t";
            else if (ch == '\n')
              piece += "\\n";
            else if (ch == '\r')
              piece += "\\r";
            else
              piece += ch;
          }
          piece += '\n';
        }
        return next < lines.size();
      },
      failed);
}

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
  const pg::Result stock = exec("SELECT bytes FROM audit_stock ORDER BY part");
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
    images.waiting = static_cast<std::size_t>(waiting.rows());
  }
  // The snapshot as KASTERO.STK holds it, split where the stock-taking's
  // count of accounts says.
  if (whole && stock.rows() > 0) {
    std::vector<unsigned char> bytes;
    for (int row = 0; row < stock.rows(); ++row) {
      const std::string_view part = stock.field(row, 0);
      bytes.insert(bytes.end(), part.begin(), part.end());
    }
    const std::optional<uint64_t> accounts =
        images.lines.empty() ? std::nullopt : stock_accounts(images.lines[0]);
    if (std::optional<FileImages> split =
            accounts ? split_snapshot(bytes, *accounts) : std::nullopt) {
      images.stock = std::move(*split);
    } else {
      images.stock->master = std::move(bytes);  // no count to split by: the audit tells
    }
  }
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

bool ImageRun::next(std::vector<unsigned char>& into, std::size_t most) {
  const std::size_t left = (image_->size() - at_) / size_;
  const std::size_t take = std::min(left, most) * size_;
  into.insert(into.end(), image_->begin() + static_cast<std::ptrdiff_t>(at_),
              image_->begin() + static_cast<std::ptrdiff_t>(at_ + take));
  at_ += take;
  return at_ + size_ <= image_->size();
}

ImportResult import_book(const std::string& address, const BookRuns& book, bool replace,
                         std::string& error, const BookImage* trail,
                         const std::function<void(uint64_t)>& progress) {
  ImportResult result;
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
  if (!c.exec(clear_entries_sql).ok() || !c.exec(clear_accounts_sql).ok()) return fail(c.error());
  // The records stream in, a batch at a time, in their order: the rows take
  // their order columns one after another. The bytes are hashed on the way
  // for the stock-taking that a book without a trail begins with.
  Stock stock;
  Sha256 master_hash, ledger_hash;
  uint64_t done = 0;
  if (!copy_records<AccountRecord>(c, copy_accounts_in_sql.data(), *book.master, master_hash,
                                   stock.accounts, progress, done) ||
      !copy_records<LedgerEntry>(c, copy_entries_in_sql.data(), *book.ledger, ledger_hash,
                                 stock.entries, progress, done))
    return fail(book.master->failed() || book.ledger->failed()
                    ? "the book to import could not be read to its end"
                    : c.error());
  stock.master_sha256 = master_hash.hex_digest();
  stock.ledger_sha256 = ledger_hash.hex_digest();
  // What the server holds now is every record sent.
  const pg::Result count = c.exec(held_sql);
  int64_t accounts = 0, entries = 0;
  if (!count.ok() || !count.int8(0, 0, accounts) || !count.int8(0, 1, entries))
    return fail(c.error());
  if (static_cast<uint64_t>(accounts) != stock.accounts ||
      static_cast<uint64_t>(entries) != stock.entries)
    return fail("the book holds other records than the import sent");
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
    db::StockWriter snapshot(c);
    static const FileImages none;
    const FileImages& kept = trail->stock ? *trail->stock : none;
    if (!copy_lines(c, trail->lines) || !snapshot.add(kept.master.data(), kept.master.size()) ||
        !snapshot.add(kept.ledger.data(), kept.ledger.size()) || !snapshot.finish() ||
        !c.exec(move_trail_head_sql,
                pg::Params().int8(static_cast<int64_t>(last->record)).text(last->hash))
             .ok())
      return fail(c.error());
    const pg::Result lines = c.exec("SELECT count(*) FROM audit_trail");
    int64_t held_lines = 0;
    if (!lines.ok() || !lines.int8(0, 0, held_lines) ||
        held_lines != static_cast<int64_t>(trail->lines.size()))
      return fail("the trail read back within the import differs from what was imported");
    result.trail_carried = true;
  } else if (on_record == 0 && stock.accounts > 0) {
    // The snapshot is the book as it came in: read from the source again.
    db::StockWriter snapshot(c);
    for (RecordRun* run : {book.master, book.ledger}) {
      if (!run->rewind()) return fail("the book to import could not be read again");
      std::vector<unsigned char> batch;
      for (bool more = true; more;) {
        batch.clear();
        more = run->next(batch, copy_batch_records);
        if (run->failed()) return fail("the book to import could not be read again");
        if (!snapshot.add(batch.data(), batch.size())) return fail(c.error());
      }
    }
    if (!snapshot.finish() || !db::put_stock_on_record(c, stock, why))
      return fail(why.empty() ? c.error() : why);
  }
  const pg::Result committed = c.exec("COMMIT");
  if (!committed.ok() || committed.command() != "COMMIT")
    return fail(committed.ok() ? "the server rolled the import back" : c.error());
  result.outcome = Imported::done;
  return result;
}

ImportResult write_file_images(const std::string& address, const FileImages& images, bool replace,
                               std::string& error, const BookImage* trail) {
  if (images.master.size() % AccountRecord::size != 0 ||
      images.ledger.size() % LedgerEntry::size != 0) {
    error = "the files to import hold a part of a record";
    return {};
  }
  ImageRun master(images.master, AccountRecord::size);
  ImageRun ledger(images.ledger, LedgerEntry::size);
  return import_book(address, {&master, &ledger}, replace, error, trail);
}

}  // namespace kastero
