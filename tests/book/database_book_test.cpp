// The database book against a real server of the test program's own: the
// numbering, every byte and bit of what it stores as the server reads it,
// the same books as the folder book after the same saves, two counters at
// once, and a server that goes away.
#include "book/database_book.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "book/audit_check.hpp"
#include "book/audit_trail.hpp"
#include "book/folder_book.hpp"
#include "book/folder_trail.hpp"
#include "book/pg_password.hpp"
#include "ledger/ledger_file.hpp"
#include "support/pg_server.hpp"
#include "support/records.hpp"
#include "support/sql_client.hpp"
#include "support/temp_dir.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero {
namespace {

using testing::hex;
using testing::PgServer;
using testing::Sql;
using testing::wire_bits;

constexpr Date new_year_1997{.day = 1, .month = 1, .year = 1997};

Opening opening(std::string name, float deposit, Date date = new_year_1997,
                std::string address = "1 MAIN ROAD") {
  return {.name = std::move(name),
          .address = std::move(address),
          .verifier = "CLERK",
          .deposit = deposit,
          .date = date};
}

Posting posting(int32_t account, char kind, float amount, Date date = new_year_1997,
                std::string particular = "CASH") {
  return {.account = account,
          .kind = kind,
          .particular = std::move(particular),
          .amount = amount,
          .date = date,
          .interest_date = date};
}

// Records and entries as their file bytes, in hex: compared whole, shown
// readably when they differ.
std::string file_bytes(const AccountRecord& r) {
  unsigned char bytes[AccountRecord::size];
  encode(r, bytes);
  return hex(bytes, sizeof bytes);
}
std::string file_bytes(const LedgerEntry& e) {
  unsigned char bytes[LedgerEntry::size];
  encode(e, bytes);
  return hex(bytes, sizeof bytes);
}

std::vector<AccountRecord> accounts_of(Book& book) {
  std::vector<AccountRecord> all;
  EXPECT_TRUE(book.each_account([&](const AccountRecord& r) { all.push_back(r); }));
  return all;
}
std::vector<LedgerEntry> entries_of(Book& book, int32_t account) {
  std::vector<LedgerEntry> all;
  EXPECT_TRUE(book.each_entry(account, [&](const LedgerEntry& e) { all.push_back(e); }));
  return all;
}
std::vector<std::string> file_bytes_of(const auto& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(file_bytes(r));
  return out;
}
std::vector<int32_t> numbers_of(const std::vector<AccountRecord>& records) {
  std::vector<int32_t> out;
  for (const AccountRecord& r : records) out.push_back(r.account_no);
  return out;
}

// A fresh database with the book's tables, and two counters on it.
class DatabaseBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      address = PgServer::shared().fresh_book();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    std::string error;
    book = open_database_book(address, error);
    ASSERT_NE(book, nullptr) << error;
    other = open_database_book(address, error);
    ASSERT_NE(other, nullptr) << error;
  }

  std::string address;
  std::unique_ptr<DatabaseBook> book;
  std::unique_ptr<DatabaseBook> other;  // a second counter
};

TEST_F(DatabaseBookTest, NumbersFollowTheLastRecordNotTheHighest) {
  EXPECT_EQ(book->next_account_number().number, 1);
  for (int32_t expected : {1, 2, 3}) {
    const Opened o = book->open_account(opening("ASHA", 500));
    EXPECT_EQ(o.outcome, Saved::done);
    EXPECT_EQ(o.account, expected);
  }
  EXPECT_EQ(book->close_account(3, today()), Saved::done);  // the last: its number is given again
  EXPECT_EQ(book->next_account_number().number, 3);
  EXPECT_EQ(book->open_account(opening("BIMAL", 500)).account, 3);
  EXPECT_EQ(book->close_account(2, today()), Saved::done);  // one in the middle: not
  EXPECT_EQ(book->open_account(opening("CHANDRA", 500)).account, 4);
  EXPECT_EQ(numbers_of(accounts_of(*book)), (std::vector<int32_t>{1, 3, 4}));

  // Another program's record with the largest number, last on file.
  Sql(address).import_account(make_account(std::numeric_limits<int32_t>::max(), "LAST", "", 1));
  EXPECT_EQ(book->next_account_number().state, Numbering::exhausted);
  EXPECT_EQ(book->open_account(opening("DEV", 500)).outcome, Saved::no_number_left);
  EXPECT_EQ(accounts_of(*book).size(), 4u);
}

// The same saves on the folder book and the database book leave the same
// records and entries, byte for byte, and give the same answers.
TEST_F(DatabaseBookTest, KeepsWhatTheFolderBookKeeps) {
  testing::TempDir folder;  // the folder book's
  FolderBook files(folder.folder());
  // Entries that a damaged import left: for number 1, which the first
  // opening gets and must not inherit, and for 9, which nobody gets.
  const LedgerEntry leftover_1 = make_entry(1, new_year_1997, 'W', "LEFTOVER", 0, 5, 5);
  const LedgerEntry leftover_9 = make_entry(9, new_year_1997, 'D', "STRAY", 0, 7, 7);
  ASSERT_TRUE(append_ledger_entry(folder.folder(), leftover_1));
  ASSERT_TRUE(append_ledger_entry(folder.folder(), leftover_9));
  Sql(address).import_entry(leftover_1);
  Sql(address).import_entry(leftover_9);

  const Date march{.day = 6, .month = 3, .year = 1997};  // 64 days on: 2 periods
  const Date february{.day = 15, .month = 2, .year = 1997};
  const Date next_year{.day = 1, .month = 1, .year = 1998};
  struct Step {
    const char* what;
    std::function<Opened(Book&)> run;
    Opened expected;
  };
  const auto saved = [](auto change) {
    return [change](Book& b) { return Opened{.outcome = change(b)}; };
  };
  const Step steps[] = {
      {"open 1",
       [](Book& b) { return b.open_account(opening("ASHA RAO", 500.1f)); },
       {Saved::done, 1}},
      {"open 2, the longest texts a screen takes",
       [](Book& b) {
         return b.open_account(
             opening("BIMALA KUMARI SHRESTHA-JO", 700.3f, new_year_1997, std::string(55, 'H')));
       },
       {Saved::done, 2}},
      {"open 3",
       [](Book& b) { return b.open_account(opening("CHANDRA", 3.4e38f)); },
       {Saved::done, 3}},
      {"deposit with interest",
       saved([&](Book& b) { return b.post(posting(1, 'D', 250.25f, march)); }),
       {Saved::done}},
      {"withdrawal over the balance",
       saved([&](Book& b) { return b.post(posting(2, 'W', 1000, february)); }),
       {Saved::balance_changed}},
      {"withdrawal with interest",
       saved([&](Book& b) { return b.post(posting(2, 'W', 100.5f, february, "CHEQUE")); }),
       {Saved::done}},
      {"shorter name, address kept",
       saved([](Book& b) { return b.change_name_address(1, "AB", "", today()); }),
       {Saved::done}},
      {"address changed, name kept",
       saved([](Book& b) { return b.change_name_address(2, "", "2 HILL", today()); }),
       {Saved::done}},
      {"balance past the largest float",
       saved([](Book& b) { return b.post(posting(3, 'D', 3.4e38f)); }),
       {Saved::failed}},
      {"close 2", saved([](Book& b) { return b.close_account(2, today()); }), {Saved::done}},
      {"post to 2",
       saved([](Book& b) { return b.post(posting(2, 'D', 1)); }),
       {Saved::account_closed}},
      {"modify 2",
       saved([](Book& b) { return b.change_name_address(2, "X", "Y", today()); }),
       {Saved::account_closed}},
      {"close 2 again",
       saved([](Book& b) { return b.close_account(2, today()); }),
       {Saved::account_closed}},
      {"open 4", [](Book& b) { return b.open_account(opening("DEV", 600)); }, {Saved::done, 4}},
      {"close 4", saved([](Book& b) { return b.close_account(4, today()); }), {Saved::done}},
      {"open 4 again",
       [&](Book& b) { return b.open_account(opening("ESHA", 900, february)); },
       {Saved::done, 4}},
      {"deposit a year on",
       saved([&](Book& b) { return b.post(posting(4, 'D', 1.1f, next_year, "CHEQUE")); }),
       {Saved::done}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const Opened in_files = step.run(files);
    const Opened in_database = step.run(*book);
    EXPECT_EQ(in_files.outcome, step.expected.outcome);
    EXPECT_EQ(in_database.outcome, step.expected.outcome);
    if (step.expected.account != 0) {
      EXPECT_EQ(in_files.account, step.expected.account);
      EXPECT_EQ(in_database.account, step.expected.account);
    }
  }

  const std::vector<AccountRecord> listed = accounts_of(*book);
  EXPECT_EQ(file_bytes_of(listed), file_bytes_of(accounts_of(files)));
  EXPECT_EQ(numbers_of(listed), (std::vector<int32_t>{1, 3, 4}));
  for (int32_t account = 1; account <= 9; ++account) {
    SCOPED_TRACE(account);
    EXPECT_EQ(file_bytes_of(entries_of(*book, account)), file_bytes_of(entries_of(files, account)));
    AccountRecord in_files, in_database;
    const Lookup found = files.find_account(account, in_files);
    EXPECT_EQ(book->find_account(account, in_database), found);
    if (found == Lookup::found) {
      EXPECT_EQ(file_bytes(in_database), file_bytes(in_files));
    }
    const Date later{.day = 20, .month = 6, .year = 1998};
    const std::optional<float> due = files.interest_due(account, 1000.7f, later);
    ASSERT_TRUE(due.has_value());
    const std::optional<float> due_here = book->interest_due(account, 1000.7f, later);
    ASSERT_TRUE(due_here.has_value());
    EXPECT_EQ(std::bit_cast<uint32_t>(*due_here), std::bit_cast<uint32_t>(*due));
  }
  EXPECT_EQ(book->next_account_number().number, files.next_account_number().number);
  // What the screens rest on, seen plainly: interest was credited, and the
  // bytes after the new name's NUL are those of the old name.
  EXPECT_NE(entries_of(*book, 1).at(1).interest, 0.0f);
  AccountRecord first;
  ASSERT_EQ(book->find_account(1, first), Lookup::found);
  EXPECT_EQ(std::string(first.holder_name, 9), std::string("AB\0A RAO\0", 9));
  EXPECT_EQ(entries_of(*book, 9).size(), 1u);
}

// What the book writes is what the server holds, read by the server itself:
// a fault that the book's own reading would undo (a byte order, say) shows.
TEST_F(DatabaseBookTest, StoresWhatTheServerReads) {
  const std::string name = "');DROP TABLE accounts;--";
  const Opened o = book->open_account(opening(name, 500.5f));
  ASSERT_EQ(o.outcome, Saved::done);
  ASSERT_EQ(book->post(posting(1, 'W', 1.25f, new_year_1997, "CHEQUE")), Saved::done);

  const AccountRecord expected = make_account(1, name, "1 MAIN ROAD", 499.25f);
  Sql sql(address);
  EXPECT_EQ(sql.rows("SELECT account_no, holder_name, holder_address, alignment, balance"
                     " FROM accounts"),
            (Sql::Rows{{"1", Sql::bytea(expected.holder_name, AccountRecord::name_width),
                        Sql::bytea(expected.holder_address, AccountRecord::address_width),
                        "\\x0000", "499.25"}}));
  const LedgerEntry initial = make_entry(1, new_year_1997, 'D', "INITIAL", 0, 500.5f, 500.5f);
  const LedgerEntry withdrawal = make_entry(1, new_year_1997, 'W', "CHEQUE", 0, 1.25f, 499.25f);
  EXPECT_EQ(sql.rows("SELECT account_no, particular, entry_day, entry_month, entry_year, kind,"
                     " alignment, interest, amount, balance FROM ledger_entries ORDER BY ord"),
            (Sql::Rows{{"1", Sql::bytea(initial.particular, LedgerEntry::particular_width), "1",
                        "1", "1997", "\\x44", "\\x000000", "0", "500.5", "500.5"},
                       {"1", Sql::bytea(withdrawal.particular, LedgerEntry::particular_width), "1",
                        "1", "1997", "\\x57", "\\x000000", "0", "1.25", "499.25"}}));
  AccountRecord read;
  ASSERT_EQ(book->find_account(1, read), Lookup::found);
  EXPECT_EQ(read.name(), name);
}

TEST_F(DatabaseBookTest, KeepsEveryBitOfABalance) {
  const float balances[] = {0.1f,
                            1e-45f /* the least denormal */,
                            3.4e38f,
                            -0.0f,
                            1.17549435e-38f,
                            16777215.0f,
                            123456.79f,
                            -1.5e-40f};
  Sql sql(address);
  int32_t imported = 1000;
  for (const float balance : balances) {
    SCOPED_TRACE(balance);
    // What a screen may open with goes through the server's opening; the
    // rest as another program's records would come.
    Opened o{.outcome = Saved::done, .account = ++imported};
    if (balance >= 500) {
      o = book->open_account(opening("BITS", balance));
    } else {
      sql.import_account(make_account(o.account, "BITS", "", balance));
      sql.import_entry(make_entry(o.account, new_year_1997, 'D', "INITIAL", 0, balance, balance));
    }
    ASSERT_EQ(o.outcome, Saved::done);
    AccountRecord read;
    ASSERT_EQ(book->find_account(o.account, read), Lookup::found);
    EXPECT_EQ(std::bit_cast<uint32_t>(read.balance), std::bit_cast<uint32_t>(balance));
    const std::vector<LedgerEntry> entries = entries_of(*book, o.account);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(std::bit_cast<uint32_t>(entries[0].amount), std::bit_cast<uint32_t>(balance));
    EXPECT_EQ(std::bit_cast<uint32_t>(entries[0].balance), std::bit_cast<uint32_t>(balance));
    const std::string bits = wire_bits(balance);
    EXPECT_EQ(sql.one("SELECT float4send(balance) FROM accounts WHERE account_no = $1",
                      {std::to_string(o.account)}),
              Sql::bytea(bits.data(), bits.size()));
  }
}

// A record that no opening makes, as another program left it: no NUL in the
// name, bytes after the address's NUL, alignment bytes set, a NaN balance.
TEST_F(DatabaseBookTest, KeepsEveryByteOfAnImportedRecord) {
  AccountRecord imported = make_account(7, "", "12 LONG ROAD", 0);
  std::memset(imported.holder_name, 'Z', sizeof imported.holder_name);
  std::memcpy(imported.holder_address + 20, "OLD", 3);
  imported.alignment[0] = 0xAB;
  imported.alignment[1] = 0xCD;
  imported.balance = std::bit_cast<float>(0x7fc12345u);
  Sql(address).import_account(imported);

  AccountRecord read;
  ASSERT_EQ(book->find_account(7, read), Lookup::found);
  EXPECT_EQ(file_bytes(read), file_bytes(imported));
  EXPECT_EQ(file_bytes_of(accounts_of(*book)), std::vector<std::string>{file_bytes(imported)});
  // No balance can be formed from a NaN; nothing is written.
  EXPECT_EQ(book->post(posting(7, 'D', 10)), Saved::failed);
  EXPECT_TRUE(entries_of(*book, 7).empty());
  EXPECT_EQ(book->interest_due(7, 100, new_year_1997), 0.0f);  // no entries, no interest
  // A new address over the old field: the alignment bytes, the balance's
  // bits and the bytes after the new NUL all stay. The name is kept as
  // any stored text is, with its NUL: the last byte of its field.
  ASSERT_EQ(book->change_name_address(7, "", "12 ROAD", today()), Saved::done);
  AccountRecord expected = imported;
  std::memcpy(expected.holder_address, "12 ROAD", 8);
  expected.holder_name[AccountRecord::name_width - 1] = '\0';
  ASSERT_EQ(book->find_account(7, read), Lookup::found);
  EXPECT_EQ(file_bytes(read), file_bytes(expected));
}

TEST_F(DatabaseBookTest, ListsPageThroughInTheOrderOfInsertion) {
  // More rows than a page, numbered against their order: 4999 down to
  // 2501, then 100; and 2100 entries of 100 whose amounts count up.
  Sql sql(address);
  const AccountRecord pattern = make_account(0, "PAGED", "ROAD", 1);
  // More accounts than a page of the list holds, so that a save while the
  // first page is read shows on a later one.
  sql.rows(
      "INSERT INTO accounts (account_no, holder_name, holder_address, alignment, balance)"
      " SELECT CASE WHEN n = 12500 THEN 100 ELSE 25000 - n END, $1, $2, '\\x0000', n"
      " FROM generate_series(1, 12500) AS n ORDER BY n",
      {Sql::bytea(pattern.holder_name, AccountRecord::name_width),
       Sql::bytea(pattern.holder_address, AccountRecord::address_width)});
  sql.rows(
      "INSERT INTO ledger_entries (account_no, particular, entry_day, entry_month,"
      " entry_year, kind, alignment, interest, amount, balance)"
      " SELECT 100, '\\x000000000000000000000000', 1, 1, 1997, '\\x44', '\\x000000', 0, n, n"
      " FROM generate_series(1, 2100) AS n ORDER BY n");

  std::vector<int32_t> listed;
  bool opened_during_the_list = false;
  EXPECT_TRUE(book->each_account([&](const AccountRecord& r) {
    listed.push_back(r.account_no);
    if (listed.size() != 1) return;
    // The operator reads the first page: nothing of the book is held open,
    // and a save meanwhile (on this very book) comes last in the list,
    // numbered after the last record, not the highest.
    EXPECT_EQ(sql.one("SELECT count(*) FROM pg_stat_activity"
                      " WHERE datname = current_database() AND state <> 'idle'"
                      " AND pid <> pg_backend_pid()"),
              "0");
    const Opened o = book->open_account(opening("MEANWHILE", 500));
    EXPECT_EQ(o.outcome, Saved::done);
    EXPECT_EQ(o.account, 101);
    opened_during_the_list = true;
  }));
  EXPECT_TRUE(opened_during_the_list);
  std::vector<int32_t> expected;
  for (int32_t n = 24999; n >= 12501; --n) expected.push_back(n);
  expected.push_back(100);
  expected.push_back(101);
  EXPECT_EQ(listed, expected);

  std::vector<float> amounts;
  EXPECT_TRUE(book->each_entry(100, [&](const LedgerEntry& e) { amounts.push_back(e.amount); }));
  ASSERT_EQ(amounts.size(), 2100u);
  for (std::size_t i = 0; i < amounts.size(); ++i)
    ASSERT_EQ(amounts[i], static_cast<float>(i + 1)) << "entry " << i;
}

TEST_F(DatabaseBookTest, WithdrawalNoLongerCoveredIsRefused) {
  ASSERT_EQ(book->open_account(opening("ASHA", 500)).outcome, Saved::done);
  AccountRecord seen;
  ASSERT_EQ(book->find_account(1, seen), Lookup::found);  // the screen shows 500
  ASSERT_EQ(other->post(posting(1, 'W', 400)), Saved::done);
  EXPECT_EQ(book->post(posting(1, 'W', seen.balance - 200)), Saved::balance_changed);
  AccountRecord now;
  ASSERT_EQ(book->find_account(1, now), Lookup::found);
  EXPECT_EQ(now.balance, 100);
  EXPECT_EQ(entries_of(*book, 1).size(), 2u);
}

TEST_F(DatabaseBookTest, AccountClosedMeanwhileIsTold) {
  const std::pair<const char*, std::function<Saved(Book&, int32_t)>> saves[] = {
      {"post", [](Book& b, int32_t a) { return b.post(posting(a, 'D', 10)); }},
      {"modify",
       [](Book& b, int32_t a) { return b.change_name_address(a, "NEW", "NEW ROAD", today()); }},
      {"close", [](Book& b, int32_t a) { return b.close_account(a, today()); }},
  };
  for (const auto& [what, save] : saves) {
    SCOPED_TRACE(what);
    const Opened o = book->open_account(opening("ASHA", 500));
    ASSERT_EQ(o.outcome, Saved::done);
    AccountRecord shown;
    ASSERT_EQ(book->find_account(o.account, shown), Lookup::found);
    ASSERT_EQ(other->close_account(o.account, today()), Saved::done);
    EXPECT_EQ(save(*book, o.account), Saved::account_closed);
    EXPECT_EQ(book->find_account(o.account, shown), Lookup::absent);
    EXPECT_TRUE(entries_of(*book, o.account).empty());
  }
}

// Counters that start at the same moment on a database without tables:
// they race to make the tables, then to open accounts.
TEST_F(DatabaseBookTest, RacingCountersGetDistinctNumbers) {
  const std::string fresh = PgServer::shared().fresh_book();
  constexpr int counters = 4;
  constexpr int openings = 20;
  std::latch start(counters);
  std::vector<std::string> errors(counters);
  std::vector<std::vector<Opened>> given(counters);
  std::vector<std::thread> threads;
  for (int c = 0; c < counters; ++c) {
    threads.emplace_back([&, c] {
      start.arrive_and_wait();
      const std::unique_ptr<DatabaseBook> own = open_database_book(fresh, errors[c]);
      if (!own) return;
      for (int i = 0; i < openings; ++i)
        given[c].push_back(own->open_account(opening("RACER", 1000.0f * (c + 1) + i)));
    });
  }
  for (std::thread& t : threads) t.join();

  std::map<int32_t, float> deposit_of;
  for (int c = 0; c < counters; ++c) {
    EXPECT_EQ(errors[c], "");
    ASSERT_EQ(given[c].size(), static_cast<std::size_t>(openings));
    for (int i = 0; i < openings; ++i) {
      EXPECT_EQ(given[c][i].outcome, Saved::done);
      EXPECT_TRUE(deposit_of.emplace(given[c][i].account, 1000.0f * (c + 1) + i).second)
          << "number " << given[c][i].account << " given twice";
    }
  }
  DatabaseBook reader(fresh);
  const std::vector<AccountRecord> listed = accounts_of(reader);
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(counters * openings));
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const int32_t account = listed[i].account_no;
    EXPECT_EQ(account, static_cast<int32_t>(i + 1));  // one after another, in order
    EXPECT_EQ(listed[i].balance, deposit_of[account]);
    const std::vector<LedgerEntry> entries = entries_of(reader, account);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].amount, deposit_of[account]);
  }
}

TEST_F(DatabaseBookTest, RacingDepositsAreNotLost) {
  ASSERT_EQ(book->open_account(opening("ASHA", 500)).outcome, Saved::done);
  constexpr int counters = 4;
  constexpr int deposits = 10;
  std::latch start(counters);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < counters; ++c) {
    threads.emplace_back([&] {
      DatabaseBook own(address);
      start.arrive_and_wait();
      for (int i = 0; i < deposits; ++i)
        if (own.post(posting(1, 'D', 1)) == Saved::done) ++done;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done.load(), counters * deposits);
  const std::vector<LedgerEntry> entries = entries_of(*book, 1);
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(counters * deposits + 1));
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(entries[i].balance, 500.0f + static_cast<float>(i)) << "entry " << i;
}

// Between the stop and the start only EXPECTs: the server must come back
// for the tests that follow, whatever fails here.
TEST_F(DatabaseBookTest, ASaveToldDoneSurvivesTheServerStoppingRightAfter) {
  // A save is told done only once its commit is answered, and a commit the
  // server answered is on its disk: the server killed on the spot and
  // started again still has every save told done, and its record.
  ASSERT_EQ(book->open_account(opening("ASHA", 500)).outcome, Saved::done);
  ASSERT_EQ(book->post(posting(1, 'D', 100)), Saved::done);
  ASSERT_EQ(book->change_name_address(1, "ASHA RAO", "", today()), Saved::done);
  ASSERT_NO_THROW(PgServer::shared().stop_immediate());
  ASSERT_NO_THROW(PgServer::shared().start());
  AccountRecord record;
  ASSERT_EQ(book->find_account(1, record), Lookup::found);
  EXPECT_EQ(record.balance, 600);
  EXPECT_EQ(record.name(), "ASHA RAO");
  Sql sql(address);
  EXPECT_EQ(sql.one("SELECT count(*) FROM audit_trail"), "3");
  // And the counter goes on.
  EXPECT_EQ(book->post(posting(1, 'W', 100)), Saved::done);
  EXPECT_EQ(entries_of(*book, 1).size(), 3u);
}

TEST_F(DatabaseBookTest, ServerStoppedBeforeASave) {
  ASSERT_EQ(book->open_account(opening("ASHA", 500)).outcome, Saved::done);
  DatabaseBook reader(address);
  std::string error;
  ASSERT_TRUE(reader.connect(error)) << error;
  ASSERT_NO_THROW(PgServer::shared().stop_immediate());

  AccountRecord record;
  bool visited = false;
  EXPECT_EQ(book->post(posting(1, 'D', 100)), Saved::failed);
  EXPECT_EQ(book->open_account(opening("BIMAL", 500)).outcome, Saved::failed);
  EXPECT_EQ(book->change_name_address(1, "NEW", "", today()), Saved::failed);
  EXPECT_EQ(book->close_account(1, today()), Saved::failed);
  EXPECT_EQ(book->find_account(1, record), Lookup::unreadable);
  EXPECT_EQ(book->next_account_number().state, Numbering::unreadable);
  EXPECT_EQ(book->interest_due(1, 500, new_year_1997), std::nullopt);
  EXPECT_FALSE(book->each_account([&](const AccountRecord&) { visited = true; }));
  EXPECT_FALSE(book->each_entry(1, [&](const LedgerEntry&) { visited = true; }));
  EXPECT_FALSE(visited);

  ASSERT_NO_THROW(PgServer::shared().start());
  // The other two still hold connections that the stop broke: a save and
  // a read each find theirs gone and are made on a new one.
  EXPECT_EQ(other->post(posting(1, 'D', 50)), Saved::done);
  ASSERT_EQ(reader.find_account(1, record), Lookup::found);
  EXPECT_EQ(record.balance, 550);
  EXPECT_EQ(record.name(), "ASHA");
  EXPECT_EQ(book->post(posting(1, 'D', 50)), Saved::done);
  EXPECT_EQ(entries_of(*book, 1).size(), 3u);
}

// The save's transaction is under way, waiting for a row that another
// client holds, when its connection is cut.
TEST_F(DatabaseBookTest, ConnectionLostInTheMiddleOfASave) {
  ASSERT_EQ(book->open_account(opening("ASHA", 500)).outcome, Saved::done);
  Sql holder(address);
  holder.rows("BEGIN");
  holder.rows("SELECT balance FROM accounts WHERE account_no = 1 FOR UPDATE");

  std::atomic<Saved> outcome{Saved::done};
  std::thread counter([&] { outcome = book->post(posting(1, 'D', 100)); });
  const std::string waiting = holder.lock_waiter();
  EXPECT_FALSE(waiting.empty()) << "the save never waited for the row";
  if (!waiting.empty()) {
    EXPECT_EQ(holder.one("SELECT pg_terminate_backend($1)", {waiting}), "t");
  }
  holder.rows("ROLLBACK");  // lets the save go on, were it still there
  counter.join();

  EXPECT_EQ(outcome.load(), Saved::failed);
  AccountRecord record;
  ASSERT_EQ(other->find_account(1, record), Lookup::found);
  EXPECT_EQ(record.balance, 500);
  EXPECT_EQ(entries_of(*other, 1).size(), 1u);
  EXPECT_EQ(book->post(posting(1, 'D', 100)), Saved::done);  // on a new connection
}

// A save that the server picks to break a deadlock is made again, whole.
TEST_F(DatabaseBookTest, SaveLosingADeadlockIsTriedAgain) {
  ASSERT_EQ(book->open_account(opening("ASHA", 500)).outcome, Saved::done);
  // Another client holds the ledger against new entries, and checks for a
  // deadlock only long after the book's backend will.
  Sql rival(address);
  rival.rows("BEGIN");
  rival.rows("SET LOCAL deadlock_timeout = '10min'");
  rival.rows("LOCK TABLE ledger_entries IN SHARE MODE");

  std::atomic<Saved> outcome{Saved::failed};
  std::thread counter([&] { outcome = book->post(posting(1, 'D', 100)); });
  EXPECT_NE(rival.lock_waiter(), "") << "the save never waited for the ledger";
  // The save holds the account's row and waits for the ledger; the rival
  // now waits for the row: the save's backend finds the deadlock and its
  // transaction is the one undone.
  rival.rows("SELECT balance FROM accounts WHERE account_no = 1 FOR UPDATE");
  rival.rows("ROLLBACK");
  counter.join();

  EXPECT_EQ(outcome.load(), Saved::done);
  AccountRecord record;
  ASSERT_EQ(book->find_account(1, record), Lookup::found);
  EXPECT_EQ(record.balance, 600);
  EXPECT_EQ(entries_of(*book, 1).size(), 2u);
}

TEST_F(DatabaseBookTest, TablesOfANewerProgramAreLeftAlone) {
  Sql(address).rows("UPDATE kastero_schema SET version = 3");
  std::string error;
  EXPECT_EQ(open_database_book(address, error), nullptr);
  EXPECT_NE(error.find("version 3"), std::string::npos) << error;
}

TEST_F(DatabaseBookTest, PutsEverySaveOnRecordAsTheFolderBookDoes) {
  // The same saves by the same counter at the same moment on both books:
  // the same lines, chained alike, and the audit finds the database's rows
  // exactly what its trail leaves.
  set_audit_clock([] { return std::time_t{857300000}; });
  const Counter anil{.operator_name = "anil", .terminal = "/dev/pts/3", .host = "branch-7"};
  testing::TempDir dir;
  FolderBook folder(dir.folder(), anil);
  DatabaseBook database(address, anil);
  const Date march{.day = 2, .month = 3, .year = 1997};
  for (Book* b : {static_cast<Book*>(&folder), static_cast<Book*>(&database)}) {
    ASSERT_EQ(
        b->open_account(
             {.name = "RAVI \x81", .address = "A", .verifier = "V", .deposit = 600, .date = march})
            .outcome,
        Saved::done);
    ASSERT_EQ(b->post({.account = 1,
                       .kind = 'D',
                       .particular = "CASH",
                       .amount = 5,
                       .date = march,
                       .interest_date = march}),
              Saved::done);
    ASSERT_EQ(b->open_account(
                   {.name = "B", .address = "C", .verifier = "V", .deposit = 700, .date = march})
                  .outcome,
              Saved::done);
    ASSERT_EQ(b->change_name_address(2, "BEE", "", today()), Saved::done);
    ASSERT_EQ(b->close_account(1, today()), Saved::done);
  }
  set_audit_clock({});
  std::vector<std::string> in_folder;
  ASSERT_TRUE(
      each_trail_line(dir.folder(), [&](std::string_view l) { in_folder.emplace_back(l); }));
  Sql sql(address);
  std::vector<std::string> in_database;
  for (const auto& row : sql.rows("SELECT line FROM audit_trail ORDER BY record"))
    in_database.push_back(row[0]);
  ASSERT_EQ(in_database.size(), 5u);
  // The server says itself when a save was made and who made it: the role
  // it authenticated. Everything else of each record is the folder's, byte
  // for byte, and each line is chained and hashed as the folder's are.
  const auto as_folder_would = [](std::string line) {
    const auto member = [&](const std::string& name, const std::string& value) {
      const std::size_t at = line.find("\"" + name + "\":\"") + name.size() + 4;
      line.replace(at, line.find('"', at) - at, value);
    };
    member("time", "1997-03-02T10:53:20Z");
    member("operator", "anil");
    return line.substr(0, line.find(",\"previous\":"));
  };
  TrailEnd end;
  for (std::size_t i = 0; i < in_database.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(as_folder_would(in_database[i]), as_folder_would(in_folder[i]));
    EXPECT_NE(in_database[i].find("\"operator\":\"postgres\""), std::string::npos);
    const std::optional<LineHashes> hashes = line_hashes(in_database[i]);
    ASSERT_TRUE(hashes);
    EXPECT_EQ(hashes->carried, hashes->computed);
    EXPECT_NE(in_database[i].find("\"previous\":\"" + end.previous_hash + "\""), std::string::npos);
    end = trail_end_after(end, in_database[i]);
  }
  EXPECT_EQ(sql.one("SELECT records FROM audit_head"), "5");
  EXPECT_TRUE(audit_book(in_folder, testing::read_bytes(dir.file(master_file_name)),
                         testing::read_bytes(dir.file(ledger_file_name)))
                  .empty());
}

TEST_F(DatabaseBookTest, ACounterMayAddToTheTrailButNeverChangeIt) {
  // The roles as the README sets them up: the counters' and the back
  // office's. A counter's saves add to the trail through the server's own
  // code; no role changes it.
  Sql owner(address);
  ASSERT_EQ(book->open_account({.name = "A",
                                .address = "B",
                                .verifier = "V",
                                .deposit = 600,
                                .date = {.day = 1, .month = 1, .year = 1997}})
                .outcome,
            Saved::done);
  const std::string suffix = std::to_string(::getpid());
  const std::string counter_role = "counter_" + suffix, office_role = "office_" + suffix;
  for (const std::string& statement :
       std::vector<std::string>{"CREATE ROLE " + counter_role + " LOGIN IN ROLE kastero_counter",
                                "CREATE ROLE " + office_role + " LOGIN IN ROLE kastero_office"}) {
    owner.rows(statement.c_str());
  }
  const auto as = [&](const std::string& role) {
    std::string a = address;
    a.replace(a.find("user=postgres"), 13, "user=" + role);
    return a;
  };
  std::string error;
  const std::unique_ptr<DatabaseBook> counter = open_database_book(as(counter_role), error);
  ASSERT_NE(counter, nullptr) << error;
  ASSERT_EQ(counter->post({.account = 1,
                           .kind = 'D',
                           .particular = "CASH",
                           .amount = 5,
                           .date = {.day = 1, .month = 1, .year = 1997},
                           .interest_date = {.day = 1, .month = 1, .year = 1997}}),
            Saved::done);
  struct Attempt {
    std::string role;
    const char* sql;
  };
  const Attempt refused[] = {
      {counter_role, "UPDATE audit_trail SET line = 'x' WHERE record = 1"},
      {counter_role, "DELETE FROM audit_trail"},
      {counter_role, "TRUNCATE audit_trail"},
      {counter_role, "INSERT INTO audit_trail VALUES (99, 'x')"},
      {office_role, "INSERT INTO audit_trail VALUES (99, 'x')"},
      {office_role, "UPDATE accounts SET balance = 0"},
  };
  for (const Attempt& a : refused) {
    SCOPED_TRACE(a.sql);
    const std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(as(a.role).c_str()), PQfinish);
    ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
    const std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), a.sql), PQclear);
    ASSERT_EQ(PQresultStatus(r.get()), PGRES_FATAL_ERROR);
    EXPECT_STREQ(PQresultErrorField(r.get(), PG_DIAG_SQLSTATE), "42501");  // no privilege
  }
  EXPECT_EQ(owner.one("SELECT count(*) FROM audit_trail"), "2");
  for (const std::string& role : {counter_role, office_role}) {
    owner.rows(("DROP OWNED BY " + role).c_str());
    owner.rows(("DROP ROLE " + role).c_str());
  }
}

TEST(DatabaseBookOpen, ReasonWithoutThePassword) {
  std::string server_folder;
  try {
    server_folder = PgServer::shared().socket_folder().string();
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  const std::string addresses[] = {
      "postgresql://kastero:secret@/book?host=/nonexistent-kastero",
      "postgres:///book?host=/nonexistent-kastero&user=kastero&password=secret",
      "postgresql://kastero:secret@[::1/book",  // libpq repeats a malformed address
      "postgresql://postgres:secret@/no_such_book?host=" + server_folder,
      "host=/nonexistent-kastero password=secret",
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(without_password(address));
    std::string error;
    EXPECT_EQ(open_database_book(address, error), nullptr);
    EXPECT_NE(error, "");
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(DatabaseBookOpen, PasswordsHiddenForShow) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgresql://u:secret@host:5432/db", "postgresql://u:***@host:5432/db"},
      {"postgres:///db?host=/s&password=secret&user=u",
       "postgres:///db?host=/s&password=***&user=u"},
      {"in URI: \"postgresql://u:se@cret@[::1/db\"", "in URI: \"postgresql://u:***@[::1/db\""},
      {"host=h password = 'se cret' user=u", "host=h password = *** user=u"},
      {"postgresql://u@host/db", "postgresql://u@host/db"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(without_password(text), shown) << text;
}

}  // namespace
}  // namespace kastero
