// kastero-files init on a book that an older version made: every row and
// its trail kept, the stock-taking's snapshot moved into the new form, a
// trail begun where none had, the counter going on; and run again, no row
// changed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "book/audit_check.hpp"
#include "book/audit_trail.hpp"
#include "book/database_book.hpp"
#include "book/database_images.hpp"
#include "book/database_schema.hpp"
#include "book/folder_book.hpp"
#include "book/folder_trail.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "support/pg_server.hpp"
#include "support/records.hpp"
#include "support/sql_client.hpp"
#include "support/temp_dir.hpp"
#include "support/unjournalled_writers.hpp"
#include "text/today.hpp"

namespace kastero {
namespace {

using testing::PgServer;
using testing::Sql;

// The tables as version 1 of the program made them.
constexpr const char* version_1_tables[] = {
    "CREATE TABLE kastero_schema (version integer NOT NULL)",
    "INSERT INTO kastero_schema VALUES (1)",
    "CREATE TABLE kastero_opening_lock (held boolean PRIMARY KEY CHECK (held))",
    "INSERT INTO kastero_opening_lock (held) VALUES (TRUE)",
    "CREATE TABLE accounts (ord bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " account_no integer NOT NULL UNIQUE,"
    " holder_name bytea NOT NULL CHECK (octet_length(holder_name) = 30),"
    " holder_address bytea NOT NULL CHECK (octet_length(holder_address) = 60),"
    " alignment bytea NOT NULL CHECK (octet_length(alignment) = 2), balance real NOT NULL)",
    "CREATE TABLE ledger_entries (ord bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " account_no integer NOT NULL,"
    " particular bytea NOT NULL CHECK (octet_length(particular) = 12),"
    " entry_day integer NOT NULL, entry_month integer NOT NULL, entry_year integer NOT NULL,"
    " kind bytea NOT NULL CHECK (octet_length(kind) = 1),"
    " alignment bytea NOT NULL CHECK (octet_length(alignment) = 3),"
    " interest real NOT NULL, amount real NOT NULL, balance real NOT NULL)",
    "CREATE INDEX ledger_entries_by_account ON ledger_entries (account_no, ord)",
    "CREATE TABLE audit_trail (record bigint PRIMARY KEY, line text NOT NULL)",
    "CREATE TABLE audit_head (held boolean PRIMARY KEY CHECK (held), records bigint NOT NULL,"
    " last_hash text NOT NULL)",
    "INSERT INTO audit_head VALUES (TRUE, 0, repeat('0', 64))",
    "CREATE TABLE audit_stock_accounts (ord bigint PRIMARY KEY, account_no integer NOT NULL,"
    " holder_name bytea NOT NULL, holder_address bytea NOT NULL, alignment bytea NOT NULL,"
    " balance real NOT NULL)",
    "CREATE TABLE audit_stock_entries (ord bigint PRIMARY KEY, account_no integer NOT NULL,"
    " particular bytea NOT NULL, entry_day integer NOT NULL, entry_month integer NOT NULL,"
    " entry_year integer NOT NULL, kind bytea NOT NULL, alignment bytea NOT NULL,"
    " interest real NOT NULL, amount real NOT NULL, balance real NOT NULL)",
};

constexpr Date opened{.day = 1, .month = 1, .year = 1997};

// A folder whose accounts were there before its trail: its first save took
// stock of them, then a transaction and a closing.
struct FolderWithStock {
  std::vector<AccountRecord> accounts_before, accounts;
  std::vector<LedgerEntry> entries_before, entries;
  std::vector<std::string> lines;
};

FolderWithStock folder_with_stock() {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  FolderWithStock f;
  for (int32_t n = 1; n <= 3; ++n) {
    EXPECT_TRUE(
        append_master_record(folder, make_account(n, "HOLDER " + std::to_string(n), "ROAD", 500)));
    EXPECT_TRUE(append_ledger_entry(folder, make_entry(n, opened, 'D', "INITIAL", 0, 500, 500)));
  }
  f.accounts_before = testing::master_records(folder);
  f.entries_before = testing::ledger_entries(folder);
  FolderBook book(folder);
  EXPECT_EQ(book.post({.account = 2,
                       .kind = 'D',
                       .particular = "CASH",
                       .amount = 25,
                       .date = opened,
                       .interest_date = opened}),
            Saved::done);
  EXPECT_EQ(book.close_account(3, today()), Saved::done);
  f.accounts = testing::master_records(folder);
  f.entries = testing::ledger_entries(folder);
  EXPECT_TRUE(each_trail_line(folder, [&](std::string_view l) { f.lines.emplace_back(l); }));
  return f;
}

std::string version_1_book(const FolderWithStock& f, bool with_trail) {
  const std::string address = PgServer::shared().fresh_database();
  Sql sql(address);
  for (const char* statement : version_1_tables) sql.rows(statement);
  for (const AccountRecord& a : with_trail ? f.accounts : f.accounts_before) sql.import_account(a);
  for (const LedgerEntry& e : with_trail ? f.entries : f.entries_before) sql.import_entry(e);
  if (!with_trail) return address;
  for (std::size_t i = 0; i < f.lines.size(); ++i)
    sql.rows("INSERT INTO audit_trail VALUES ($1, $2)", {std::to_string(i + 1), f.lines[i]});
  const std::optional<LineEnd> last = line_end(f.lines.back());
  sql.rows("UPDATE audit_head SET records = $1, last_hash = $2",
           {std::to_string(last->record), last->hash});
  for (std::size_t i = 0; i < f.accounts_before.size(); ++i) {
    const AccountRecord& a = f.accounts_before[i];
    sql.rows("INSERT INTO audit_stock_accounts VALUES ($1, $2, $3, $4, $5, $6)",
             {std::to_string(i + 1), std::to_string(a.account_no),
              Sql::bytea(a.holder_name, sizeof a.holder_name),
              Sql::bytea(a.holder_address, sizeof a.holder_address),
              Sql::bytea(a.alignment, sizeof a.alignment),
              Sql::Param::binary(testing::wire_bits(a.balance))});
  }
  for (std::size_t i = 0; i < f.entries_before.size(); ++i) {
    const LedgerEntry& e = f.entries_before[i];
    sql.rows(
        "INSERT INTO audit_stock_entries VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
        {std::to_string(i + 1), std::to_string(e.account_no),
         Sql::bytea(e.particular, sizeof e.particular), std::to_string(e.day),
         std::to_string(e.month), std::to_string(e.year), Sql::bytea(&e.kind, 1),
         Sql::bytea(e.alignment, sizeof e.alignment),
         Sql::Param::binary(testing::wire_bits(e.interest)),
         Sql::Param::binary(testing::wire_bits(e.amount)),
         Sql::Param::binary(testing::wire_bits(e.balance))});
  }
  return address;
}

// Every row of the book's tables, to tell whether anything changed.
Sql::Rows every_row(const std::string& address) {
  Sql sql(address);
  Sql::Rows all;
  for (const char* query :
       {"SELECT * FROM accounts ORDER BY ord", "SELECT * FROM ledger_entries ORDER BY ord",
        "SELECT * FROM audit_trail ORDER BY record", "SELECT * FROM audit_head",
        "SELECT * FROM audit_stock ORDER BY part", "SELECT * FROM kastero_schema",
        "SELECT * FROM kastero_settings", "SELECT count(*) FROM audit_pending"}) {
    for (auto& row : sql.rows(query)) all.push_back(std::move(row));
  }
  return all;
}

void set_up(const std::string& address, db::Initialised& done) {
  pg::Connection c;
  std::string why;
  ASSERT_TRUE(c.open(address, why)) << why;
  ASSERT_TRUE(db::initialise_book(c, done, why)) << why;
}

std::vector<std::string> audit_of(const std::string& address, BookImage& images) {
  std::string error;
  EXPECT_TRUE(read_trail_images(address, images, error)) << error;
  if (!images.stock) images.stock.emplace();
  const FileImages& stock = *images.stock;
  std::vector<std::string> findings;
  for (const AuditFinding& f : audit_book(images.lines, images.book.master, images.book.ledger,
                                          stock.master.empty() ? nullptr : &stock))
    findings.push_back(std::to_string(f.record) + ": " + f.text);
  return findings;
}

TEST(BookSetUp, AnOlderBookIsUpgradedInPlaceWithEveryRowAndItsTrail) {
  const FolderWithStock folder = folder_with_stock();
  std::string address;
  try {
    address = version_1_book(folder, true);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  db::Initialised done;
  set_up(address, done);
  EXPECT_EQ(done.from_version, 1);
  EXPECT_FALSE(done.stock_taken) << "its trail had begun";
  BookImage images;
  EXPECT_EQ(audit_of(address, images), std::vector<std::string>{});
  EXPECT_EQ(images.lines, folder.lines);
  unsigned char bytes[AccountRecord::size];
  ASSERT_EQ(images.stock->master.size(), folder.accounts_before.size() * AccountRecord::size);
  encode(folder.accounts_before[0], bytes);
  EXPECT_TRUE(std::equal(bytes, bytes + sizeof bytes, images.stock->master.begin()));
  EXPECT_EQ(images.stock->ledger.size(), folder.entries_before.size() * LedgerEntry::size);
  EXPECT_EQ(Sql(address).one("SELECT to_regclass('audit_stock_accounts') IS NULL"), "t");

  // Run again, nothing changes; and a counter goes on where the trail was.
  const Sql::Rows before = every_row(address);
  set_up(address, done);
  EXPECT_EQ(done.from_version, 2);
  EXPECT_EQ(every_row(address), before);
  Sql(address).rows("UPDATE kastero_settings SET dates = 'client'");
  std::string error;
  const std::unique_ptr<DatabaseBook> counter = open_database_book(address, error);
  ASSERT_NE(counter, nullptr) << error;
  EXPECT_EQ(counter->post({.account = 1,
                           .kind = 'W',
                           .particular = "CHEQUE",
                           .amount = 100,
                           .date = opened,
                           .interest_date = opened}),
            Saved::done);
  EXPECT_EQ(audit_of(address, images), std::vector<std::string>{});
  EXPECT_EQ(images.lines.size(), folder.lines.size() + 1);
}

TEST(BookSetUp, AnOlderBookWithoutATrailBeginsOneAtItsUpgrade) {
  const FolderWithStock folder = folder_with_stock();
  std::string address;
  try {
    address = version_1_book(folder, false);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  db::Initialised done;
  set_up(address, done);
  EXPECT_TRUE(done.stock_taken);
  BookImage images;
  EXPECT_EQ(audit_of(address, images), std::vector<std::string>{});
  ASSERT_EQ(images.lines.size(), 1u);
  EXPECT_NE(images.lines[0].find("\"change\":\"stock\""), std::string::npos);
  EXPECT_EQ(images.stock->master.size(), 3 * AccountRecord::size);
}

}  // namespace
}  // namespace kastero
