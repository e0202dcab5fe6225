// When the server refuses a statement of the back office's, the message
// names the server's reason (a table the role may not read), not the
// aborted transaction that every later statement of it meets. Through a
// real login role that lacks a grant, on the test's own server.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "book/database_book.hpp"
#include "book/database_images.hpp"
#include "program_run.hpp"
#include "support/pg_server.hpp"
#include "support/temp_dir.hpp"

namespace kastero::testing {
namespace {

// One statement as the owner of the book; its error, empty when none.
std::string as_owner(const std::string& address, const std::string& sql) {
  const std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(address.c_str()), PQfinish);
  const std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), sql.c_str()), PQclear);
  const ExecStatusType status = PQresultStatus(r.get());
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? "" : PQerrorMessage(c.get());
}

struct Role {
  const char* what;
  std::vector<const char*> grants;                 // to the role, each "GRANT ... TO"
  std::vector<std::vector<std::string>> commands;  // BOOK where the book goes
  const char* cause;
};

const Role roles[] = {
    {"the back office's reads, without the stock-taking's snapshot",
     {"SELECT ON kastero_schema, accounts, ledger_entries, audit_trail, audit_head,"
      " audit_pending"},
     {{"audit", "BOOK"},
      {"history", "BOOK"},
      {"day", "1/1/1997", "BOOK"},
      {"backup", "saved", "BOOK"},
      {"copy", "BOOK", "copied"}},
     "permission denied for table audit_stock"},
    {"the accounts but not the entries",
     {"SELECT ON kastero_schema, accounts"},
     {{"check", "BOOK"}, {"accounts", "BOOK"}, {"statement", "1", "BOOK"}},
     "permission denied for table ledger_entries"},
    {"the accounts but not the trail",
     {"SELECT ON kastero_schema, accounts, ledger_entries"},
     {{"audit", "BOOK"}, {"history", "BOOK"}},
     "permission denied for table audit_trail"},
};

TEST(ServerCause, TheBackOfficeNamesTheStatementTheServerRefused) {
  std::string address;
  try {
    address = PgServer::shared().fresh_book();
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  {
    std::string error;
    const std::unique_ptr<DatabaseBook> book = open_database_book(address, error);
    ASSERT_NE(book, nullptr) << error;
    ASSERT_EQ(book->open_account({.name = "A",
                                  .address = "B",
                                  .verifier = "V",
                                  .deposit = 600,
                                  .date = {.day = 1, .month = 1, .year = 1997}})
                  .outcome,
              Saved::done);
  }
  WorkingDir dir;
  int n = 0;
  for (const Role& role : roles) {
    SCOPED_TRACE(role.what);
    const std::string name = "clerk_" + std::to_string(::getpid()) + "_" + std::to_string(++n);
    ASSERT_EQ(as_owner(address, "CREATE ROLE " + name + " LOGIN PASSWORD 'Clerk-secret9'"), "");
    for (const char* grant : role.grants)
      ASSERT_EQ(as_owner(address, std::string("GRANT ") + grant + " TO " + name), "");
    std::string as_role = address;
    as_role.replace(as_role.find("user=postgres"), 13, "user=" + name + "&password=Clerk-secret9");
    for (std::vector<std::string> args : role.commands) {
      for (std::string& a : args)
        if (a == "BOOK") a = as_role;
      SCOPED_TRACE(args[0]);
      const ProgramRun ran = run_program(files_program, args);
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(lines_of(ran.err).size(), 1u) << ran.err;
      EXPECT_NE(ran.err.find(role.cause), std::string::npos) << ran.err;
      EXPECT_EQ(ran.err.find("current transaction is aborted"), std::string::npos) << ran.err;
      EXPECT_EQ(ran.err.find("Clerk-secret9"), std::string::npos) << ran.err;
    }
    EXPECT_EQ(as_owner(address, "DROP OWNED BY " + name), "");
    EXPECT_EQ(as_owner(address, "DROP ROLE " + name), "");
  }
}

}  // namespace
}  // namespace kastero::testing
