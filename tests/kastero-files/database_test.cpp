// kastero-files on database books, against a real server of the test
// program's own: the same findings and the same reports as on the files of
// the same bytes, copies both ways that keep every byte, a snapshot that
// counters saving meanwhile cannot tear, and a server that cannot be
// reached told without the password.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "book/database_book.hpp"
#include "book/database_images.hpp"
#include "book/folder_book.hpp"
#include "fixtures/book.hpp"
#include "generated_book.hpp"
#include "run.hpp"
#include "support/pg_server.hpp"
#include "support/sql_client.hpp"
#include "support/temp_dir.hpp"
#include "text/today.hpp"

namespace kastero::back_office::testing {
namespace {

using kastero::testing::PgServer;
using kastero::testing::read_bytes;
using kastero::testing::WorkingDir;
using kastero::testing::write_bytes;
namespace fs = std::filesystem;

std::string fresh_book() {
  return PgServer::shared().fresh_book();
}

// The folder's files put into the database as they are, damage and all:
// the import takes what it is given (copy is what refuses damage).
void import_folder(const std::string& folder, const std::string& address) {
  FileImages images;
  images.master = read_bytes(folder + "/" + master_file_name);
  images.ledger = read_bytes(folder + "/" + ledger_file_name);
  std::string error;
  ASSERT_EQ(write_file_images(address, images, true, error).outcome, Imported::done) << error;
}

// One answer of another client, in text.
std::string sql_value(const std::string& address, const char* sql) {
  const std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(address.c_str()), PQfinish);
  const std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), sql), PQclear);
  return PQntuples(r.get()) == 1 ? PQgetvalue(r.get(), 0, 0) : PQerrorMessage(c.get());
}

// What the counter may leave that check accepts: bytes after the NULs of
// the texts, alignment bytes, a zero with its sign, the smallest amount.
Book odd_but_sound_book() {
  Book b = good_book();
  b.accounts[0].holder_name[20] = '\x7F';
  b.accounts[1].holder_address[59] = 'Z';
  b.accounts[2].alignment[0] = 0xA5;
  b.accounts[2].alignment[1] = 0xFF;
  b.entries[1].particular[11] = 'Q';
  b.entries[2].alignment[2] = 0x5A;
  b.entries[4].interest = -0.0f;
  const float tiny = std::numeric_limits<float>::denorm_min();
  b.accounts.push_back(account(4, "TINY", "", tiny));
  b.entries.push_back(entry(4, 3, 3, 1997, "INITIAL", 'D', 0, tiny, tiny));
  return b;
}

class DatabaseFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      address = fresh_book();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  WorkingDir dir;
  std::string address;
};

TEST_F(DatabaseFiles, FolderToDatabaseToFolderKeepsEveryByte) {
  struct Case {
    const char* what;
    std::function<void()> make;  // in the folder "from"
    const char* copied;          // the count copy tells
  };
  const Case cases[] = {
      {"a generated book", [] { write_generated_book("from", 1'000, 50'000); },
       "1000 accounts and 50000 entries"},
      {"odd bytes that the counter may leave", [] { odd_but_sound_book().write("from"); },
       "4 accounts and 7 entries"},
      {"a book without an account yet", [] { write_bytes("from/KASTERO.LCK", {}); },
       "0 accounts and 0 entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("from");
    fs::remove_all("back");
    fs::create_directory("from");
    c.make();
    const std::string database = fresh_book();
    const std::string shown = database;  // no password in the test's addresses
    const Ran in = run_files({"copy", "from", database});
    ASSERT_EQ(in.status, exit_ok) << in.err;
    EXPECT_EQ(in.out, std::string("copied ") + c.copied + " from from to " + shown + "\n");
    const Ran checked = run_files({"check", database});
    EXPECT_EQ(checked.status, exit_ok) << checked.out << checked.err;
    const Ran out = run_files({"copy", database, "back"});
    ASSERT_EQ(out.status, exit_ok) << out.err;
    // The book copied in began its trail there, in the copy's transaction,
    // with a stock-taking of what it held; the trail comes back with it.
    std::string told = "copied " + std::string(c.copied) + " from " + shown + " to back\n";
    if (std::string(c.copied) != "0 accounts and 0 entries")
      told += "copied the audit trail, 1 record, from " + shown + " to back\n";
    EXPECT_EQ(out.out, told);
    for (const char* name : {master_file_name, ledger_file_name})
      EXPECT_EQ(read_bytes(std::string("back/") + name), read_bytes(std::string("from/") + name))
          << name;
  }
}

// Damage put into a database past copy: check finds on it exactly what it
// finds in the files of the same bytes, numbered in insertion order.
TEST_F(DatabaseFiles, CheckFindsWhatItFindsInTheFilesOfTheSameBytes) {
  const std::pair<const char*, std::function<void(Book&)>> damages[] = {
      {"numbers out of order", [](Book& b) { std::swap(b.accounts[1], b.accounts[2]); }},
      {"name without NUL", [](Book& b) { std::memset(b.accounts[0].holder_name, 'A', 30); }},
      {"balance not the last entry's", [](Book& b) { b.accounts[1].balance = 700; }},
      {"account without entries", [](Book& b) { b.accounts.push_back(account(4, "N", "R", 6)); }},
      {"entry of an account not on file",
       [](Book& b) { b.entries.push_back(entry(9, 3, 3, 1997, "CASH", 'D', 0, 10, 10)); }},
      {"no such day", [](Book& b) { b.entries[2].day = 31, b.entries[2].month = 2; }},
      {"kind neither D nor W", [](Book& b) { b.entries[3].kind = 'X'; }},
      {"a missing entry", [](Book& b) { b.entries.erase(b.entries.begin() + 3); }},
      {"balance not a number",
       [](Book& b) { b.entries[2].balance = std::numeric_limits<float>::quiet_NaN(); }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    fs::remove_all("f");
    fs::create_directory("f");
    Book book = good_book();
    damage(book);
    book.write("f");
    const std::string database = fresh_book();
    import_folder("f", database);
    const Ran files = run_files({"check", "f"});
    const Ran db = run_files({"check", database});
    EXPECT_EQ(files.status, exit_problems);
    EXPECT_EQ(db.status, exit_problems);
    std::vector<std::string> expected = lines_of(files.out);
    ASSERT_FALSE(expected.empty());
    expected.back().replace(expected.back().find(" in f: "), 7, " in " + database + ": ");
    EXPECT_EQ(lines_of(db.out), expected);
    EXPECT_EQ(db.err, "");
  }
}

TEST_F(DatabaseFiles, ReportsShowWhatTheyShowOfTheFiles) {
  fs::create_directory("f");
  Book book = good_book();
  book.accounts.push_back(account(4, "NO \"ENTRY\", YET", "\x01 ROAD", 1.5e6f));  // warned of
  book.write("f");
  import_folder("f", address);
  const std::vector<std::vector<std::string>> commands = {
      {"accounts"},
      {"accounts", "--format", "csv"},
      {"accounts", "--format", "json"},
      {"statement", "1", "--from", "2/3/1997"},
      {"statement", "2", "--format", "csv"},
      {"statement", "1", "--format", "json"},
      {"statement", "9"},
      {"day", "2/3/1997"},
  };
  for (std::vector<std::string> args : commands) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const std::size_t book_at = args[0] == "accounts" ? 1 : 2;
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(book_at), "f");
    const Ran files = run_files(args);
    args[book_at] = address;
    const Ran db = run_files(args);
    EXPECT_EQ(db.status, files.status);
    // The import began the database's trail with a stock-taking; the
    // folder has none: the digests at day's foot differ.
    const auto report = [](const std::string& out) {
      return out.substr(0, out.find("\nTRAIL DIGEST: "));
    };
    EXPECT_EQ(report(db.out), report(files.out));
    // The same words, the book named as it was.
    std::string err = files.err;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"f/INITIAL.DAT", address},
                                   {" f ", " " + address + " "},
                                   {" f: ", " " + address + ": "}})
      for (std::size_t at = err.find(from); at != std::string::npos; at = err.find(from, at))
        err.replace(at, from.size(), to);
    EXPECT_EQ(db.err, err);
  }
}

TEST_F(DatabaseFiles, BackupOfADatabaseBookIsItsSnapshotInFiles) {
  fs::create_directory("f");
  odd_but_sound_book().write("f");
  import_folder("f", address);
  const Ran r = run_files({"backup", "dest", address});
  ASSERT_EQ(r.status, exit_ok) << r.err;
  // With the trail that the import began, a stock-taking of the book.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "copied INITIAL.DAT (400 bytes) and KASTERO.DAT (308 bytes) to dest\n");
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1, 20), "copied KASTERO.LOG (") << r.out;
  for (const char* name : {master_file_name, ledger_file_name})
    EXPECT_EQ(read_bytes(std::string("dest/") + name), read_bytes(std::string("f/") + name));
}

// The database's trail and its stock-taking go into the backup with the
// tables, in the same snapshot and as the folder's trail writes them: the
// copy audits whole and a counter goes on in it.
TEST_F(DatabaseFiles, BackupOfADatabaseBookCarriesItsTrail) {
  fs::create_directory("f");
  good_book().write("f");
  import_folder("f", address);
  {
    std::string error;
    const std::unique_ptr<DatabaseBook> counter = open_database_book(address, error);
    ASSERT_NE(counter, nullptr) << error;
    ASSERT_EQ(counter->post({.account = 1,
                             .kind = 'D',
                             .particular = "CASH",
                             .amount = 5,
                             .date = {.day = 4, .month = 3, .year = 1997},
                             .interest_date = {.day = 4, .month = 3, .year = 1997}}),
              Saved::done);
  }
  const Ran r = run_files({"backup", "dest", address});
  ASSERT_EQ(r.status, exit_ok) << r.err;
  const auto said = lines_of(r.out);
  ASSERT_EQ(said.size(), 2u) << r.out;
  EXPECT_TRUE(said[1].starts_with("copied KASTERO.LOG (")) << said[1];
  // The snapshot: the book as it was when its trail began.
  const std::size_t stock = read_bytes("f/INITIAL.DAT").size() + read_bytes("f/KASTERO.DAT").size();
  EXPECT_NE(said[1].find(" and KASTERO.STK (" + std::to_string(stock) + " bytes)"),
            std::string::npos)
      << said[1];
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"audit", "dest"}, {"audit", address}}) {
    const Ran audit = run_files(args);
    EXPECT_EQ(audit.status, exit_ok) << args[1] << ": " << audit.out << audit.err;
  }
  EXPECT_EQ(run_files({"history", "dest"}).out, run_files({"history", address}).out);

  {
    FolderBook book(Folder(posix_file_system(), "dest"));
    EXPECT_EQ(book.change_name_address(2, "RENAMED", "ROAD", today()), Saved::done);
  }
  const Ran after = run_files({"audit", "dest"});
  EXPECT_EQ(after.status, exit_ok) << after.out << after.err;
}

// Into a database that holds a book only with --replace, and then the
// counter goes on with the book copied in.
TEST_F(DatabaseFiles, CopyIntoABookOnlyWithReplace) {
  std::string error;
  const std::unique_ptr<DatabaseBook> counter = open_database_book(address, error);
  ASSERT_NE(counter, nullptr) << error;
  const Opening opening{.name = "EARLIER",
                        .address = "ROAD",
                        .verifier = "CLERK",
                        .deposit = 500,
                        .date = {.day = 1, .month = 1, .year = 1997}};
  ASSERT_EQ(counter->open_account(opening).outcome, Saved::done);
  ASSERT_EQ(counter->open_account(opening).outcome, Saved::done);
  fs::create_directory("f");
  good_book().write("f");

  const Ran refused = run_files({"copy", "f", address});
  EXPECT_EQ(refused.status, exit_problems);
  EXPECT_EQ(refused.err, "kastero-files: " + address +
                             " already holds 2 accounts and 2 entries; --replace replaces them\n");
  EXPECT_EQ(sql_value(address, "SELECT count(*) FROM accounts"), "2");

  const Ran replaced = run_files({"copy", "f", address, "--replace"});
  ASSERT_EQ(replaced.status, exit_ok) << replaced.err;
  // The database's trail tells of the two accounts it held before: it
  // explains no longer the book copied in, and goes nowhere with it.
  const Ran back = run_files({"copy", address, "back"});
  ASSERT_EQ(back.status, exit_problems) << back.err;
  EXPECT_EQ(back.err, "kastero-files: warning: the audit trail of " + address +
                          " does not explain its book (audit tells why); it is not copied\n");
  EXPECT_FALSE(fs::exists("back/KASTERO.LOG"));
  EXPECT_EQ(read_bytes("back/INITIAL.DAT"), read_bytes("f/INITIAL.DAT"));
  EXPECT_EQ(read_bytes("back/KASTERO.DAT"), read_bytes("f/KASTERO.DAT"));

  const Opened next = counter->open_account(opening);
  EXPECT_EQ(next.outcome, Saved::done);
  EXPECT_EQ(next.account, 4) << "numbered after the last account copied in";
  EXPECT_EQ(run_files({"check", address}).status, exit_ok) << "the new one last, in order";
}

// A book's trail goes with it from a folder into a database and back, as
// long as the book it lands in has none: each copy audits whole, tells the
// same history, and its counters go on with the trail.
TEST_F(DatabaseFiles, CopyCarriesTheTrailIntoABookWithoutOne) {
  fs::create_directory("f");
  good_book().write("f");
  const auto in_folder = [&](const char* folder, const std::function<void(kastero::Book&)>& work) {
    FolderBook book(Folder(posix_file_system(), folder));
    work(book);
  };
  const Posting deposit{.account = 1,
                        .kind = 'D',
                        .particular = "CASH",
                        .amount = 5,
                        .date = {.day = 4, .month = 3, .year = 1997},
                        .interest_date = {.day = 4, .month = 3, .year = 1997}};
  // A stock-taking, a deposit and a closing: a trail that needs its snapshot
  // and tells of an account no longer in the files.
  in_folder("f", [&](kastero::Book& b) {
    ASSERT_EQ(b.post(deposit), Saved::done);
    ASSERT_EQ(b.close_account(2, today()), Saved::done);
  });
  const std::string history = run_files({"history", "f"}).out;
  const auto audits_whole = [](const std::string& book) {
    const Ran audit = run_files({"audit", book});
    EXPECT_EQ(audit.status, exit_ok) << book << ": " << audit.out << audit.err;
  };

  const Ran in = run_files({"copy", "f", address});
  ASSERT_EQ(in.status, exit_ok) << in.err;
  EXPECT_EQ(lines_of(in.out).at(1), "copied the audit trail, 3 records, from f to " + address);
  audits_whole(address);
  EXPECT_EQ(run_files({"history", address}).out, history);
  {
    std::string error;
    const std::unique_ptr<DatabaseBook> counter = open_database_book(address, error);
    ASSERT_NE(counter, nullptr) << error;
    ASSERT_EQ(counter->post(deposit), Saved::done);
  }
  audits_whole(address);

  const Ran out = run_files({"copy", address, "back"});
  ASSERT_EQ(out.status, exit_ok) << out.err;
  EXPECT_EQ(lines_of(out.out).at(1),
            "copied the audit trail, 4 records, from " + address + " to back");
  audits_whole("back");
  in_folder("back", [&](kastero::Book& b) { ASSERT_EQ(b.post(deposit), Saved::done); });
  audits_whole("back");

  // A book that has a trail keeps it: the copy goes in with --replace, the
  // trail of the book copied does not, and that is said.
  const Ran over = run_files({"copy", "f", "back", "--replace"});
  EXPECT_EQ(over.status, exit_problems);
  EXPECT_EQ(over.err,
            "kastero-files: warning: back keeps its own audit trail, which a copy never "
            "replaces; the trail of f is not copied\n");
  EXPECT_EQ(lines_of(run_files({"history", "back"}).out).size(), 2u + 5u);
}

// The head row, from which the next save numbers and links its record:
// the audit holds it against where the trail ends, and history and day
// warn of it as of any trail that does not audit.
// A save that found another sealing leaves its record waiting, and the
// head row at the last sealed one: the book audits whole all the same, and
// the head row holds at the record before the waiting ones.
TEST_F(DatabaseFiles, RecordsWaitingToBeSealedAuditWhole) {
  std::string error;
  const std::unique_ptr<DatabaseBook> counter = open_database_book(address, error);
  ASSERT_NE(counter, nullptr) << error;
  const Date day{.day = 3, .month = 3, .year = 1997};
  ASSERT_EQ(
      counter
          ->open_account(
              {.name = "ASHA", .address = "ROAD", .verifier = "V", .deposit = 600, .date = day})
          .outcome,
      Saved::done);
  kastero::testing::Sql sealing(address);
  sealing.rows("BEGIN");
  sealing.rows("SELECT * FROM audit_head FOR UPDATE");  // as a save that seals holds it
  ASSERT_EQ(counter->post({.account = 1,
                           .kind = 'D',
                           .particular = "CASH",
                           .amount = 50,
                           .date = day,
                           .interest_date = day}),
            Saved::done);
  sealing.rows("ROLLBACK");
  ASSERT_EQ(sql_value(address, "SELECT count(*) FROM audit_pending"), "1");
  const Ran audited = run_files({"audit", address});
  EXPECT_EQ(audited.status, exit_ok) << audited.out << audited.err;
  EXPECT_EQ(audited.out, "");
  const Ran history = run_files({"history", address, "--format", "csv"});
  EXPECT_EQ(history.status, exit_ok) << history.err;
  EXPECT_NE(history.out.find(",transaction,"), std::string::npos) << history.out;
}

TEST_F(DatabaseFiles, AuditHoldsTheHeadRowAgainstTheTrailsEnd) {
  struct Case {
    const char* what;
    const char* sql;
    std::vector<std::string> findings;
    bool same_reports;  // the trail's lines are as they were
  };
  const Case cases[] = {
      {"a record more",
       "UPDATE audit_head SET records = records + 1",
       {"audit_head: says the trail ends at record 3; it ends at record 2"},
       true},
      {"another hash",
       "UPDATE audit_head SET last_hash = repeat('a', 64)",
       {"audit_head: its last_hash is not the hash of record 2"},
       true},
      {"no row",
       "DELETE FROM audit_head",
       {"audit_head: no row; the trail ends at record 2"},
       true},
      {"the trail's lines gone",
       "DELETE FROM audit_trail",
       {"KASTERO.LOG: no trail yet; the next save takes stock of the 1 account on file",
        "audit_head: says the trail ends at record 2; it ends at record 0"},
       false},
  };
  const Date monday{.day = 3, .month = 3, .year = 1997};
  const std::vector<std::vector<std::string>> reports = {{"history"}, {"day", "3/3/1997"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string book = fresh_book();
    {
      std::string error;
      const std::unique_ptr<DatabaseBook> counter = open_database_book(book, error);
      ASSERT_NE(counter, nullptr) << error;
      ASSERT_EQ(counter
                    ->open_account({.name = "ASHA",
                                    .address = "ROAD",
                                    .verifier = "V",
                                    .deposit = 600,
                                    .date = monday})
                    .outcome,
                Saved::done);
      ASSERT_EQ(counter->post({.account = 1,
                               .kind = 'D',
                               .particular = "CASH",
                               .amount = 5,
                               .date = monday,
                               .interest_date = monday}),
                Saved::done);
    }
    ASSERT_EQ(run_files({"audit", book}).status, exit_ok);
    std::vector<std::string> whole;
    for (std::vector<std::string> args : reports) {
      args.push_back(book);
      const Ran r = run_files(args);
      ASSERT_EQ(r.status, exit_ok) << r.err;
      whole.push_back(r.out);
    }
    sql_value(book, c.sql);

    const Ran audit = run_files({"audit", book});
    EXPECT_EQ(audit.status, exit_problems);
    std::vector<std::string> said = c.findings;
    said.push_back(std::to_string(c.findings.size()) +
                   (c.findings.size() == 1 ? " finding in " : " findings in ") + book + " (" +
                   (c.same_reports ? "2" : "0") + " records)");
    EXPECT_EQ(lines_of(audit.out), said);
    for (std::size_t i = 0; i < reports.size(); ++i) {
      std::vector<std::string> args = reports[i];
      args.push_back(book);
      const Ran r = run_files(args);
      EXPECT_EQ(r.status, exit_problems) << args[0];
      if (c.same_reports) {
        EXPECT_EQ(r.out, whole[i]) << args[0];
      }
      EXPECT_EQ(r.err, "kastero-files: warning: the audit trail of " + book +
                           " does not explain its book (audit tells why); " +
                           (i == 0 ? "the history may be wrong or not all of it\n"
                                   : "the totals may be wrong or not all of them\n"));
    }
  }
}

TEST_F(DatabaseFiles, ADamagedDatabaseBookIsNotCopied) {
  fs::create_directory("f");
  Book book = good_book();
  book.entries[3].kind = 'Q';
  book.write("f");
  import_folder("f", address);
  const Ran r = run_files({"copy", address, "back"});
  EXPECT_EQ(r.status, exit_problems);
  EXPECT_EQ(
      lines_of(r.err),
      (std::vector<std::string>{
          "kastero-files: " + address + " is not as the counter writes it; nothing is copied:",
          "KASTERO.DAT entry 4: kind \"Q\" (0x51) is neither D nor W",
          "1 finding in " + address +
              ": 0 in INITIAL.DAT (3 records), 1 in KASTERO.DAT (6 entries)"}));
  EXPECT_FALSE(fs::exists("back"));
}

// A folder is checked before a byte of it goes into a database: one that
// check faults leaves the database as it was, empty.
TEST_F(DatabaseFiles, ADamagedFolderIsNotCopiedIntoADatabase) {
  fs::create_directory("f");
  Book book = good_book();
  book.ledger_tail = Bytes(5, 0);
  book.write("f");
  const Ran r = run_files({"copy", "f", address});
  EXPECT_EQ(r.status, exit_problems);
  EXPECT_EQ(lines_of(r.err),
            (std::vector<std::string>{
                "kastero-files: f is not as the counter writes it; nothing is copied:",
                "KASTERO.DAT: a trailing fragment of 5 bytes after entry 6",
                "1 finding in f: 0 in INITIAL.DAT (3 records), 1 in KASTERO.DAT (6 entries)"}));
  EXPECT_EQ(sql_value(address,
                      "SELECT (SELECT count(*) FROM accounts) + (SELECT count(*) FROM "
                      "ledger_entries) + (SELECT count(*) FROM audit_trail)"),
            "0");
}

// A read-only command makes nothing: a database without the book's tables
// is no book, and keeps no tables of it afterwards.
TEST_F(DatabaseFiles, ADatabaseWithoutTheTablesIsNoBookAndIsLeftAsItIs) {
  address = PgServer::shared().fresh_database();
  const Ran r = run_files({"check", address});
  EXPECT_EQ(r.status, exit_problems);
  EXPECT_EQ(r.err, "kastero-files: cannot read the book " + address +
                       ": the database holds no book (it has no table kastero_schema): make one"
                       " with kastero-files init\n");
  EXPECT_EQ(sql_value(address, "SELECT to_regclass('kastero_schema') IS NULL"), "t");
}

// Counters save all the while that check reads the book: every snapshot is
// one that the counters left between two saves, so each account's balance
// is its last entry's.
TEST_F(DatabaseFiles, CheckReadsOneSnapshotWhileCountersSave) {
  fs::create_directory("f");
  write_generated_book("f", 200, 2'000);
  import_folder("f", address);
  std::atomic<bool> done{false};
  std::thread counter([&] {
    std::string error;
    const std::unique_ptr<DatabaseBook> book = open_database_book(address, error);
    for (int i = 0; i < 400 && book; ++i) {
      const Posting p{.account = 1 + i % 200,
                      .kind = 'D',
                      .particular = "CASH",
                      .amount = 1,
                      .date = {.day = 1, .month = 1, .year = 2000},
                      .interest_date = {.day = 1, .month = 1, .year = 2000}};
      if (book->post(p) != Saved::done) break;
    }
    done = true;
  });
  int checks = 0;
  while (!done && checks < 200) {
    const Ran r = run_files({"check", address});
    EXPECT_EQ(r.status, exit_ok) << r.out << r.err;
    if (r.status != exit_ok) break;
    ++checks;
  }
  counter.join();
  EXPECT_GT(checks, 1);
  EXPECT_EQ(run_files({"check", address}).status, exit_ok);
}

// Whatever the command, one line on stderr with libpq's reason, and never
// the password, wherever the address carries it.
TEST(DatabaseUnreachable, OneLineWithoutThePassword) {
  WorkingDir dir;
  fs::create_directory("f");
  good_book().write("f");
  const std::string addresses[] = {
      "postgresql://clerk:s3cret-pw@/book?host=/nonexistent-kastero",
      "postgres:///book?host=/nonexistent-kastero&user=clerk&password=s3cret-pw",
  };
  for (const std::string& a : addresses) {
    const std::vector<std::vector<std::string>> commands = {
        {"check", a},          {"accounts", a},     {"statement", "1", a}, {"day", "1/1/1997", a},
        {"backup", "dest", a}, {"copy", a, "back"}, {"copy", "f", a},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      const Ran r = run_files(args);
      EXPECT_EQ(r.status, exit_problems);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
      ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
      const std::string told =
          args == commands.back() ? "cannot write the book " : "cannot read the book ";
      EXPECT_EQ(r.err.rfind("kastero-files: " + told, 0), 0u) << r.err;
      EXPECT_NE(r.err.find("/nonexistent-kastero"), std::string::npos)
          << "libpq's reason: " << r.err;
    }
  }
}

}  // namespace
}  // namespace kastero::back_office::testing
