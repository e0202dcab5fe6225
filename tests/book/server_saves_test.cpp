// The book's rules kept by the server: real login roles (a teller, an
// office clerk, the book's owner) try what a person with psql could, a
// modified counter calls the saves with values no screen sends, and the
// counters' answers are lost at random moments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "book/database_book.hpp"
#include "support/pg_server.hpp"
#include "support/sql_client.hpp"
#include "text/today.hpp"

namespace kastero {
namespace {

using testing::PgServer;
using testing::Sql;

constexpr Date new_year_1997{.day = 1, .month = 1, .year = 1997};

// Login roles of this program's own on the test server: the server's, so
// named for the program that makes them.
std::string role_name(const char* what) {
  return std::string(what) + "_" + std::to_string(getpid());
}

class ServerRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      const std::string any = PgServer::shared().fresh_database();
      Sql admin(any);
      owner = role_name("owner");
      teller = role_name("teller");
      clerk = role_name("clerk");
      (void)admin.attempt(("CREATE ROLE " + owner + " LOGIN CREATEROLE").c_str());
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }

  void SetUp() override {
    try {
      address = PgServer::shared().fresh_book(server_dates(), owner);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    // The book's own set-up made the group roles; its owner makes the
    // people, as the bank's set-up says.
    Sql as_owner(PgServer::as_role(address, owner));
    as_owner.attempt(("CREATE ROLE " + teller + " LOGIN IN ROLE kastero_counter").c_str());
    as_owner.attempt(("CREATE ROLE " + clerk + " LOGIN IN ROLE kastero_office").c_str());
    std::string error;
    book = open_database_book(PgServer::as_role(address, teller), error);
    ASSERT_NE(book, nullptr) << error;
  }
  virtual bool server_dates() const { return false; }

  std::string as(const std::string& role) const { return PgServer::as_role(address, role); }

  static inline std::string owner, teller, clerk;
  std::string address;
  std::unique_ptr<DatabaseBook> book;
};

// What each role may do straight at the tables: read what its work needs,
// and write nothing at all; every change goes through the saves.
TEST_F(ServerRules, NoRoleButTheOwnerWritesATableAndEachReadsWhatItNeeds) {
  ASSERT_EQ(book->open_account({.name = "ASHA",
                                .address = "ROAD",
                                .verifier = "V",
                                .deposit = 500,
                                .date = new_year_1997})
                .outcome,
            Saved::done);
  // Each table with a column of it.
  const struct {
    const char* table;
    const char* column;
  } tables[] = {{"accounts", "balance"},       {"ledger_entries", "amount"},
                {"audit_trail", "line"},       {"audit_head", "records"},
                {"audit_pending", "body"},     {"audit_stock", "bytes"},
                {"kastero_saves", "made"},     {"kastero_settings", "dates"},
                {"kastero_schema", "version"}, {"kastero_opening_lock", "held"}};
  const std::set<std::string> teller_reads = {"accounts", "ledger_entries", "kastero_schema"};
  const std::set<std::string> clerk_may_not_read = {"kastero_saves", "kastero_opening_lock"};
  for (const std::string& role : {teller, clerk}) {
    Sql sql(as(role));
    for (const auto& [table, column] : tables) {
      SCOPED_TRACE(role + " on " + table);
      const std::string t = std::string("public.") + table;
      const bool reads =
          role == teller ? teller_reads.contains(table) : !clerk_may_not_read.contains(table);
      EXPECT_EQ(sql.attempt(("SELECT * FROM " + t + " LIMIT 1").c_str()),
                reads ? "00000" : "42501");
      EXPECT_EQ(sql.attempt(("INSERT INTO " + t + " DEFAULT VALUES").c_str()), "42501");
      EXPECT_EQ(sql.attempt(("UPDATE " + t + " SET " + column + " = " + column).c_str()), "42501");
      EXPECT_EQ(sql.attempt(("DELETE FROM " + t).c_str()), "42501");
      EXPECT_EQ(sql.attempt(("TRUNCATE " + t).c_str()), "42501");
    }
    // The steps of a save are the server's own: a role can call none.
    for (const char* inner :
         {"SELECT kastero.mark_made('\\x00000000000000000000000000000000', 1)",
          "SELECT kastero.put_on_record('{\"forged\":1')", "SELECT kastero.seal_pending(true)",
          "SELECT kastero.date_taken(1, 1, 1997)",
          "SELECT kastero_rules.interest(1, 1, 1, 1997, 1, 1, 2097)"}) {
      SCOPED_TRACE(role + ": " + inner);
      EXPECT_EQ(sql.attempt(inner), "42501");
    }
    // Nor make a table or function that could stand in for the book's.
    EXPECT_EQ(sql.attempt("CREATE TABLE public.accounts_shadow (x int)"), "42501");
    EXPECT_EQ(sql.attempt("CREATE FUNCTION kastero.x() RETURNS int LANGUAGE sql AS 'SELECT 1'"),
              "42501");
  }
  // The clerk may not save at all.
  Sql office(as(clerk));
  EXPECT_EQ(office.attempt("SELECT kastero.post('\\x00000000000000000000000000000000', 1, NULL,"
                           " 'D', 'CASH', 100, 1, 1, 1997, '', '')"),
            "42501");
  // And the trail is as the teller's save left it, every save of it the
  // server's own.
  Sql owner_sql(as(owner));
  EXPECT_EQ(owner_sql.one("SELECT count(*) FROM audit_trail"), "1");
}

// A counter modified to send what no screen sends is refused by the
// server, which forms every balance, interest and record itself.
TEST_F(ServerRules, AModifiedCounterCannotSendWhatNoScreenSends) {
  Sql teller_sql(as(teller));
  ASSERT_EQ(book->open_account({.name = "ASHA",
                                .address = "ROAD",
                                .verifier = "V",
                                .deposit = 500,
                                .date = new_year_1997})
                .outcome,
            Saved::done);
  const std::string holder = teller_sql.one("SELECT holder FROM accounts WHERE account_no = 1");
  const struct {
    const char* what;
    std::string call;
    const char* answer;
  } cases[] = {
      {"a withdrawal over the balance",
       "SELECT kastero.post($1, 1, NULL, 'W', 'CASH', 501, 1, 1, 1997, '', '')", "balance"},
      {"less than one", "SELECT kastero.post($1, 1, NULL, 'D', 'CASH', 0.5, 1, 1, 1997, '', '')",
       "refused"},
      {"a negative amount",
       "SELECT kastero.post($1, 1, NULL, 'W', 'CASH', -1000000, 1, 1, 1997, '', '')", "refused"},
      {"no number", "SELECT kastero.post($1, 1, NULL, 'D', 'CASH', 'NaN', 1, 1, 1997, '', '')",
       "refused"},
      {"no end", "SELECT kastero.post($1, 1, NULL, 'D', 'CASH', 'Infinity', 1, 1, 1997, '', '')",
       "refused"},
      {"a gift", "SELECT kastero.post($1, 1, NULL, 'D', 'GIFT', 100, 1, 1, 1997, '', '')",
       "refused"},
      {"a kind of its own",
       "SELECT kastero.post($1, 1, NULL, 'X', 'CASH', 100, 1, 1, 1997, '', '')", "refused"},
      {"another holder's mark",
       "SELECT kastero.post($1, 1, " + holder + " + 1, 'D', 'CASH', 100, 1, 1, 1997, '', '')",
       "closed"},
      {"no such date", "SELECT kastero.post($1, 1, NULL, 'D', 'CASH', 100, 31, 13, 1997, '', '')",
       "date"},
      {"an opening under 500",
       "SELECT outcome FROM kastero.open_account($1, 'BIMAL', 'ROAD', 'V', 499, 1, 1, 1997, '', "
       "'')",
       "refused"},
      {"a name too long",
       "SELECT outcome FROM kastero.open_account($1, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'ROAD', 'V',"
       " 500, 1, 1, 1997, '', '')",
       "refused"},
      {"a name with a NUL in it",
       "SELECT outcome FROM kastero.open_account($1, '\\x41004243', 'ROAD', 'V', 500, 1, 1, 1997,"
       " '', '')",
       "refused"},
      {"no name at all",
       "SELECT outcome FROM kastero.open_account($1, '', 'ROAD', 'V', 500, 1, 1, 1997, '', '')",
       "refused"},
      {"a change of nothing",
       "SELECT kastero.change_name_address($1, 1, NULL, '', '', 1, 1, 1997, '', '')", "refused"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    char id[35];  // a save's identity of its own
    std::snprintf(id, sizeof id, "\\x%032x", n);
    EXPECT_EQ(teller_sql.one(c.call.c_str(), {std::string(id)}), c.answer);
  }
  EXPECT_EQ(teller_sql.one("SELECT balance FROM accounts WHERE account_no = 1"), "500");
  EXPECT_EQ(teller_sql.one("SELECT count(*) FROM ledger_entries"), "1");
  EXPECT_EQ(teller_sql.one("SELECT count(*) FROM accounts"), "1");

  // What a counter says of itself goes on record as a text, quoted: it
  // cannot put words of its own in the record's place, nor change the
  // operator, which is the role the server authenticated.
  ASSERT_EQ(teller_sql.one("SELECT kastero.post('\\x0000000000000000000000000000ffff', 1, NULL,"
                           " 'D', 'CASH', 100, 1, 1, 1997,"
                           " '\",\"operator\":\"the manager', 'x')"),
            "done");
  Sql office(as(clerk));
  const std::string line = office.one("SELECT line FROM audit_trail ORDER BY record DESC LIMIT 1");
  EXPECT_NE(line.find("\"operator\":\"" + teller + "\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"terminal\":\"\\\",\\\"operator\\\":\\\"the manager\""), std::string::npos)
      << line;
  // A save sent again under the same identity is not made twice.
  EXPECT_EQ(teller_sql.attempt("SELECT kastero.post('\\x0000000000000000000000000000ffff', 1,"
                               " NULL, 'D', 'CASH', 100, 1, 1, 1997, '', '')"),
            "23505");
  EXPECT_EQ(teller_sql.one("SELECT count(*) FROM ledger_entries"), "2");
}

// Where the book keeps the server's clock, a counter's date that is not
// the server's today is refused: interest is counted to the server's day.
class ServerDates : public ServerRules {
  bool server_dates() const override { return true; }
};

TEST_F(ServerDates, ACounterDatedOtherThanTheServerIsRefused) {
  const Date today_here = today();
  const Opening opening{
      .name = "ASHA", .address = "ROAD", .verifier = "V", .deposit = 500, .date = today_here};
  ASSERT_EQ(book->open_account(opening).outcome, Saved::done);
  Posting later{
      .account = 1,
      .kind = 'D',
      .particular = "CASH",
      .amount = 100,
      .date = {.day = today_here.day, .month = today_here.month, .year = today_here.year + 10},
      .interest_date = {}};
  later.interest_date = later.date;
  EXPECT_EQ(book->post(later), Saved::date_changed);
  later.date = later.interest_date = today_here;
  EXPECT_EQ(book->post(later), Saved::done);
  AccountRecord record;
  ASSERT_EQ(book->find_account(1, record), Lookup::found);
  EXPECT_EQ(record.balance, 600) << "no interest on the day of the opening";
}

TEST_F(ServerRules, ACounterStartsOnlyWhereItsRoleMaySaveAndTheTrailIsWhole) {
  std::string error;
  EXPECT_EQ(open_database_book(as(clerk), error), nullptr);
  EXPECT_EQ(error,
            "the role " + clerk + " may not save in this book (it is not in kastero_counter)");
  Sql owner_sql(as(owner));
  owner_sql.rows("UPDATE audit_head SET records = 7");
  EXPECT_EQ(open_database_book(as(teller), error), nullptr);
  EXPECT_EQ(error,
            "the book is not saved to: its audit trail ends at record 0 where its head says 7");
}

// The answer to a save is lost at a random moment after the save key: the
// counter's backend is ended under it, as a server's administrator or a
// crash would end it. The book asks again on a new connection and tells
// done or not saved, for certain: none told not saved is on file, none
// told done is missing, and with the server up nothing stays uncertain.
TEST_F(ServerRules, AnAnswerLostAtAnyMomentIsToldTruly) {
  ASSERT_EQ(book->open_account({.name = "ASHA",
                                .address = "ROAD",
                                .verifier = "V",
                                .deposit = 500,
                                .date = new_year_1997})
                .outcome,
            Saved::done);
  Sql watcher(address);  // the server's administrator, who sees and ends every backend
  Sql holder(as(owner));
  std::mt19937 random(20261226);
  std::vector<int> done, not_done;
  constexpr int saves = 120;
  for (int i = 1; i <= saves; ++i) {
    const float amount = static_cast<float>(1000 + i);  // each save its own amount
    // The save waits for the account's row, held here; the row is let go
    // and the backend ended some microseconds later, so that the end falls
    // anywhere in the save's work, its commit and its answer.
    holder.rows("BEGIN");
    holder.rows("SELECT balance FROM accounts WHERE account_no = 1 FOR UPDATE");
    Saved saved = Saved::failed;
    std::thread counter([&] {
      saved = book->post({.account = 1,
                          .kind = 'D',
                          .particular = "CASH",
                          .amount = amount,
                          .date = new_year_1997,
                          .interest_date = new_year_1997});
    });
    const std::string pid = watcher.lock_waiter();
    if (pid.empty()) {
      holder.rows("ROLLBACK");
      counter.join();
      FAIL() << "save " << i << " never waited for the row: " << static_cast<int>(saved);
    }
    // From a microsecond to some twenty milliseconds, evenly on a log
    // scale: the save's work, its commit and its answer each get their
    // share, however fast the machine.
    const auto wait_us =
        static_cast<int>(std::pow(10.0, std::uniform_real_distribution<double>(0, 4.3)(random)));
    holder.rows("ROLLBACK");
    std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
    (void)watcher.attempt("SELECT pg_terminate_backend($1, 10000)", {pid});
    counter.join();
    ASSERT_NE(saved, Saved::uncertain) << "save " << i << ": the server was up all the while";
    (saved == Saved::done ? done : not_done).push_back(i);
  }
  std::set<int> on_file;
  for (const auto& row : watcher.rows("SELECT amount FROM ledger_entries WHERE amount > 1000"))
    on_file.insert(std::stoi(row[0]) - 1000);
  for (const int i : done) EXPECT_TRUE(on_file.contains(i)) << "save " << i << " told done";
  for (const int i : not_done) EXPECT_FALSE(on_file.contains(i)) << "save " << i << " told failed";
  // The ending must have come at every kind of moment.
  EXPECT_GT(done.size(), 0u);
  EXPECT_GT(not_done.size(), 0u);
}

// The same with several counters at once, each opening accounts and
// posting to them, while the server's administrator ends their backends at
// random, again and again.
TEST_F(ServerRules, AnswersLostAmongSeveralCountersAreToldTruly) {
  constexpr int counters = 4;
  constexpr int saves_each = 60;
  std::vector<std::unique_ptr<DatabaseBook>> books;
  for (int c = 0; c < counters; ++c) {
    std::string error;
    books.push_back(open_database_book(as(teller), error));
    ASSERT_NE(books.back(), nullptr) << error;
  }
  struct Told {
    std::string name;  // an opening's, or empty
    float amount = 0;  // a deposit's
    Saved saved = Saved::failed;
  };
  std::vector<std::vector<Told>> told(counters);
  std::atomic<bool> over{false};
  std::thread killer([&] {
    Sql watcher(address);
    std::mt19937 random(7);
    while (!over) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 8000)(random)));
      (void)watcher.attempt(
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
          " WHERE datname = current_database() AND usename = $1"
          " ORDER BY random() LIMIT 1",
          {teller});
    }
  });
  std::vector<std::thread> threads;
  for (int c = 0; c < counters; ++c) {
    threads.emplace_back([&, c] {
      int32_t own = 0;
      for (int i = 0; i < saves_each; ++i) {
        Told t;
        if (own == 0 || i % 10 == 0) {
          t.name =
              std::string("C").append(std::to_string(c)).append(" N").append(std::to_string(i));
          const Opened o =
              books[static_cast<std::size_t>(c)]->open_account({.name = t.name,
                                                                .address = "ROAD",
                                                                .verifier = "V",
                                                                .deposit = 500,
                                                                .date = new_year_1997});
          t.saved = o.outcome;
          if (o.outcome == Saved::done) own = o.account;
        } else {
          t.amount = static_cast<float>(10000 * (c + 1) + i);
          t.saved = books[static_cast<std::size_t>(c)]->post({.account = own,
                                                              .kind = 'D',
                                                              .particular = "CASH",
                                                              .amount = t.amount,
                                                              .date = new_year_1997,
                                                              .interest_date = new_year_1997});
        }
        told[static_cast<std::size_t>(c)].push_back(t);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  over = true;
  killer.join();
  Sql sql(address);
  std::set<std::string> names;
  for (const auto& row : sql.rows("SELECT convert_from(rtrim(holder_name, '\\x00'), 'LATIN1')"
                                  " FROM accounts"))
    names.insert(row[0]);
  std::set<float> amounts;
  for (const auto& row : sql.rows("SELECT amount FROM ledger_entries WHERE amount >= 10000"))
    amounts.insert(std::stof(row[0]));
  int made = 0, not_made = 0;
  for (int c = 0; c < counters; ++c) {
    for (const Told& t : told[static_cast<std::size_t>(c)]) {
      SCOPED_TRACE(t.name.empty() ? "deposit " + std::to_string(t.amount) : "opening " + t.name);
      ASSERT_NE(t.saved, Saved::uncertain) << "the server was up all the while";
      const bool on_file = t.name.empty() ? amounts.contains(t.amount) : names.contains(t.name);
      EXPECT_EQ(on_file, t.saved == Saved::done);
      (t.saved == Saved::done ? made : not_made) += 1;
    }
  }
  EXPECT_GT(made, 0);
  EXPECT_GT(not_made, 0);
  EXPECT_EQ(sql.one("SELECT count(*) FROM audit_trail"), sql.one("SELECT records FROM audit_head"));
}

}  // namespace
}  // namespace kastero
