// The digest and the audit on database books, against the tests' own
// server: the book's owner rewriting the trail with the chain hashed again
// is found against a digest taken before; records waiting to be sealed
// are not named by a digest; many counters saving at once leave a book
// that audits whole; each till is the role the server authenticated.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "book/audit_trail.hpp"
#include "book/database_book.hpp"
#include "book/database_images.hpp"
#include "fixtures/book.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"
#include "run.hpp"
#include "support/pg_server.hpp"
#include "support/sql_client.hpp"
#include "support/temp_dir.hpp"

namespace kastero::back_office::testing {
namespace {

using kastero::testing::PgServer;
using kastero::testing::Sql;

const Date monday{.day = 3, .month = 3, .year = 1997};

std::unique_ptr<DatabaseBook> counter_on(const std::string& address) {
  std::string error;
  std::unique_ptr<DatabaseBook> book = open_database_book(address, error);
  EXPECT_NE(book, nullptr) << error;
  return book;
}

void open(kastero::Book& b, const char* name, float deposit, Date date = monday) {
  ASSERT_EQ(
      b.open_account(
           {.name = name, .address = "ROAD", .verifier = "V", .deposit = deposit, .date = date})
          .outcome,
      Saved::done);
}

void post(kastero::Book& b, int32_t account, char kind, float amount, Date date = monday) {
  ASSERT_EQ(b.post({.account = account,
                    .kind = kind,
                    .particular = "CASH",
                    .amount = amount,
                    .date = date,
                    .interest_date = date}),
            Saved::done);
}

std::string digest_of(const std::string& address) {
  const Ran r = run_files({"digest", address});
  EXPECT_EQ(r.status, exit_ok) << r.err;
  return lines_of(r.out).empty() ? "" : lines_of(r.out)[0];
}

std::vector<std::string> digest_findings(const Ran& audit) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(audit.out))
    if (line.starts_with("digest: ")) out.push_back(line);
  return out;
}

// The trail's lines in order, as the owner reads them.
std::vector<std::string> trail_rows(Sql& sql) {
  std::vector<std::string> lines;
  for (const auto& row : sql.rows("SELECT line FROM audit_trail ORDER BY record"))
    lines.push_back(row[0]);
  return lines;
}

// What the owner may do with the trail's tables: the lines from record
// `from` (from 1) on sealed again in turn, and the head row set after the
// last, as the server's seal would.
void hash_again_from(Sql& sql, std::vector<std::string> lines, std::size_t from) {
  TrailEnd end;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i + 1 >= from) {
      lines[i] = sealed_line(lines[i].substr(0, lines[i].rfind(",\"previous\":")), end);
      sql.rows("UPDATE audit_trail SET line = $2 WHERE record = $1",
               {std::to_string(i + 1), lines[i]});
    }
    end = trail_end_after(end, lines[i]);
  }
  sql.rows("UPDATE audit_head SET records = $1, last_hash = $2",
           {std::to_string(end.records), end.previous_hash});
}

// The trail cut back to its first `records`, the head row with it.
void cut_back(Sql& sql, std::size_t records) {
  const std::vector<std::string> lines = trail_rows(sql);
  sql.rows("DELETE FROM audit_trail WHERE record > $1", {std::to_string(records)});
  TrailEnd end;
  for (std::size_t i = 0; i < records; ++i) end = trail_end_after(end, lines[i]);
  sql.rows("UPDATE audit_head SET records = $1, last_hash = $2",
           {std::to_string(end.records), end.previous_hash});
}

class DatabaseTrail : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      address = PgServer::shared().fresh_book();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  // Five records: two openings, a deposit and a withdrawal on account 1,
  // a change of account 2's name.
  void a_day() {
    const std::unique_ptr<DatabaseBook> c = counter_on(address);
    ASSERT_NE(c, nullptr);
    open(*c, "ASHA", 600);
    open(*c, "BIMAL", 900);
    post(*c, 1, 'D', 100);
    post(*c, 1, 'W', 10);
    ASSERT_EQ(c->change_name_address(2, "BIMAL RAO", "", monday), Saved::done);
  }
  kastero::testing::TempDir dir;
  std::string address;
};

// The owner can write every table, so that the audit alone cannot tell
// a consistent rewrite; the digest at the day's foot can.
TEST_F(DatabaseTrail, EveryRewriteByTheOwnerBeforeTheDigestsRecordIsFound) {
  const char* rewritten =
      "digest: record 5 is not the one the digest was taken of: the trail up to it was "
      "rewritten";
  struct Case {
    const char* what;
    std::function<void(Sql&, const std::string&)> rewrite;
    std::string finding;
    bool audits_alone;  // the rewrite leaves nothing else for the audit to find
  };
  const Case cases[] = {
      {"an UPDATE of a line and of every later hash",
       [](Sql& sql, const std::string&) {
         std::vector<std::string> lines = trail_rows(sql);
         std::string& line = lines.at(2);
         const std::size_t at = line.find("\"operator\":\"");
         ASSERT_NE(at, std::string::npos);
         line.insert(at + 12, "meena, not ");
         hash_again_from(sql, lines, 3);
       },
       rewritten, true},
      {"a DELETE of the last records, the head row with them",
       [](Sql& sql, const std::string&) { cut_back(sql, 3); },
       "digest: the trail ends at record 3, before record 5 that the digest names: records were "
       "removed",
       false},
      {"the head row moved back, the records after it gone, two saves since",
       [](Sql& sql, const std::string& book) {
         cut_back(sql, 3);
         const std::unique_ptr<DatabaseBook> c = counter_on(book);
         post(*c, 1, 'D', 7);
         post(*c, 1, 'D', 8);
       },
       rewritten, false},
      {"the trail deleted and begun again by the next save",
       [](Sql& sql, const std::string& book) {
         cut_back(sql, 0);
         const std::unique_ptr<DatabaseBook> c = counter_on(book);
         post(*c, 1, 'D', 7);
       },
       "digest: record 1 is not the first record the digest was taken of: the trail was begun "
       "again",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    address = PgServer::shared().fresh_book();
    a_day();
    const std::string digest = digest_of(address);
    ASSERT_EQ(digest.substr(0, 9), "TRAIL1 5 ");
    ASSERT_EQ(run_files({"audit", address, "--digest", digest}).status, exit_ok);
    {
      Sql owner(address);
      c.rewrite(owner, address);
    }
    if (c.audits_alone) {
      const Ran alone = run_files({"audit", address});
      EXPECT_EQ(alone.status, exit_ok) << alone.out;
    }
    const Ran audit = run_files({"audit", address, "--digest", digest});
    EXPECT_EQ(audit.status, exit_problems);
    EXPECT_EQ(digest_findings(audit), std::vector<std::string>{c.finding}) << audit.out;
  }
}

// A save that found another sealing leaves its record waiting: not yet
// chained for good, so the digest names the last sealed record and says
// how many wait; sealed later, the trail holds to that digest still.
TEST_F(DatabaseTrail, ADigestNamesTheLastSealedRecordAndHoldsOnceTheRestAreSealed) {
  const std::unique_ptr<DatabaseBook> c = counter_on(address);
  open(*c, "ASHA", 600);
  Sql sealing(address);
  sealing.rows("BEGIN");
  sealing.rows("SELECT * FROM audit_head FOR UPDATE");  // as a save that seals holds it
  post(*c, 1, 'D', 50);
  post(*c, 1, 'D', 60);
  const Ran digest = run_files({"digest", address});
  ASSERT_EQ(digest.status, exit_ok) << digest.err;
  EXPECT_EQ(digest.err, "kastero-files: 2 records wait to be sealed in " + address +
                            "; the digest names the last sealed record, 1\n");
  ASSERT_EQ(lines_of(digest.out).size(), 1u);
  EXPECT_EQ(digest.out.substr(0, 9), "TRAIL1 1 ");
  const Ran day = run_files({"day", "3/3/1997", address});
  EXPECT_EQ(day.status, exit_ok);
  EXPECT_EQ(lines_of(day.out).back(), "TRAIL DIGEST: " + lines_of(digest.out)[0]);
  EXPECT_EQ(day.err, digest.err);
  sealing.rows("ROLLBACK");
  post(*c, 1, 'W', 5);  // seals what waits, then its own
  EXPECT_EQ(Sql(address).one("SELECT count(*) FROM audit_pending"), "0");
  const Ran audit = run_files({"audit", address, "--digest", lines_of(digest.out)[0]});
  EXPECT_EQ(audit.status, exit_ok) << audit.out;
  EXPECT_EQ(audit.out, "");
  EXPECT_EQ(digest_of(address).substr(0, 9), "TRAIL1 4 ");
}

// Counters saving on different accounts commit side by side, and each
// record is numbered when it is sealed: the ledger's order is not the
// trail's. The audit holds each account's entries to the trail and finds
// the book whole, interest and all (the entries are two periods after the
// openings).
TEST_F(DatabaseTrail, ManyCountersSavingAtOnceLeaveABookThatAuditsWhole) {
  constexpr int counters = 6, saves = 40;
  std::vector<std::unique_ptr<DatabaseBook>> tills;
  for (int i = 0; i < counters; ++i) {
    tills.push_back(counter_on(address));
    ASSERT_NE(tills.back(), nullptr);
    open(*tills.back(), ("H" + std::to_string(i)).c_str(), 1000.0f + static_cast<float>(i),
         {.day = 1, .month = 1, .year = 1997});
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < counters; ++i)
    threads.emplace_back([&, i] {
      for (int s = 0; s < saves; ++s)
        EXPECT_EQ(tills[static_cast<std::size_t>(i)]->post(
                      {.account = i + 1,
                       .kind = s % 3 == 2 ? 'W' : 'D',
                       .particular = "CASH",
                       .amount = 1.25f + static_cast<float>(s),
                       .date = {.day = 3, .month = 3, .year = 1997},
                       .interest_date = {.day = 3, .month = 3, .year = 1997}}),
                  Saved::done);
    });
  for (std::thread& t : threads) t.join();
  const Ran audit = run_files({"audit", address});
  EXPECT_EQ(audit.status, exit_ok) << audit.out.substr(0, 2000);
  EXPECT_EQ(audit.out, "");
  const std::string records = Sql(address).one(
      "SELECT (SELECT count(*) FROM audit_trail) + (SELECT count(*) FROM audit_pending)");
  EXPECT_EQ(records, std::to_string(counters * (saves + 1)));
}

// A book that held accounts when its trail began keeps the stock-taking's
// snapshot in audit_stock: the snapshot without the trail is a trail
// removed, even with the head row set back to match.
TEST_F(DatabaseTrail, ASnapshotWithoutItsTrailIsATrailRemoved) {
  FileImages images;
  AccountRecord a = make_account(1, "ASHA", "ROAD", 600);
  LedgerEntry e = make_entry(1, monday, 'D', "INITIAL", 0, 600, 600);
  images.master.resize(AccountRecord::size);
  images.ledger.resize(LedgerEntry::size);
  encode(a, images.master.data());
  encode(e, images.ledger.data());
  std::string error;
  ASSERT_EQ(write_file_images(address, images, true, error).outcome, Imported::done) << error;
  ASSERT_EQ(run_files({"audit", address}).status, exit_ok);
  {
    Sql owner(address);
    cut_back(owner, 0);
  }
  const Ran audit = run_files({"audit", address});
  EXPECT_EQ(audit.status, exit_problems);
  EXPECT_NE(audit.out.find("audit_trail: no record, yet audit_stock holds the snapshot of the "
                           "stock-taking that began it: the trail was removed\n"),
            std::string::npos)
      << audit.out;
}

// The operator on record is the role the server authenticated, whatever
// the client says of itself; day --by-operator groups by it.
TEST_F(DatabaseTrail, EachTillIsTheRoleTheServerAuthenticated) {
  const std::string pid = std::to_string(getpid());
  const std::string anil = "anil_" + pid, meena = "meena_" + pid;
  Sql owner(address);
  for (const std::string& role : {anil, meena})
    owner.attempt(("CREATE ROLE " + role + " LOGIN IN ROLE kastero_counter").c_str());
  {
    const std::unique_ptr<DatabaseBook> a = counter_on(PgServer::as_role(address, anil));
    const std::unique_ptr<DatabaseBook> m = counter_on(PgServer::as_role(address, meena));
    ASSERT_TRUE(a != nullptr && m != nullptr);
    open(*a, "ASHA", 600);
    post(*m, 1, 'D', 40);
    post(*a, 1, 'W', 15);
  }
  const Ran day = run_files({"day", "3/3/1997", address, "--by-operator"});
  ASSERT_EQ(day.status, exit_ok) << day.err;
  std::set<std::string> tills;
  bool by_operator = false;
  for (const std::string& line : lines_of(day.out)) {
    if (line.ends_with("BY OPERATOR")) by_operator = true;
    if (by_operator && (line.starts_with(anil + " ") || line.starts_with(meena + " ")))
      tills.insert(line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(tills, (std::set<std::string>{anil, meena})) << day.out;
}

}  // namespace
}  // namespace kastero::back_office::testing
