#pragma once
// The book on a PostgreSQL server: the same records and entries as the
// folder book, byte for byte, in two tables; every save one transaction,
// told as done only once its COMMIT was answered.

#include <memory>
#include <string>

#include "book/audit_trail.hpp"
#include "book/book.hpp"
#include "book/pg_connection.hpp"

namespace kastero {

class DatabaseBook final : public Book {
 public:
  // A libpq address: postgresql://user@host/dbname or
  // postgresql:///dbname?host=/socket/dir. Nothing is connected yet; every
  // operation connects when it finds no connection, so a server that went
  // away and came back is taken up again.
  explicit DatabaseBook(std::string address, Counter counter = this_counter());

  // Connects, and makes the tables when the database has none; the reason,
  // without the password, when either fails.
  [[nodiscard]] bool connect(std::string& error);

  Lookup find_account(int32_t account, AccountRecord& into) override;
  NextNumber next_account_number() override;
  std::optional<float> interest_due(int32_t account, float balance, Date today) override;
  bool each_entry(int32_t account, const std::function<void(const LedgerEntry&)>& visit) override;
  bool each_account(const std::function<void(const AccountRecord&)>& visit) override;

  [[nodiscard]] Opened open_account(const Opening& opening) override;
  [[nodiscard]] Saved post(const Posting& posting) override;
  [[nodiscard]] Saved change_name_address(int32_t account, std::string_view name,
                                          std::string_view address) override;
  [[nodiscard]] Saved close_account(int32_t account) override;

 private:
  class Statements;

  bool ready(std::string* error = nullptr);
  pg::Result query(const char* sql, const pg::Params& params);
  bool begin();
  std::optional<int32_t> last_account_number();
  Opened save(const std::function<Opened(Statements&)>& body);

  std::string address_;
  Counter counter_;
  pg::Connection connection_;
};

// The book at `address` with its tables ready, or nothing and the reason
// (the password hidden) in `error`, for the counter to tell at the start.
std::unique_ptr<DatabaseBook> open_database_book(const std::string& address, std::string& error);

}  // namespace kastero
