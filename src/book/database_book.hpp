#pragma once
// The book on a PostgreSQL server: the same records and entries as the
// folder book, byte for byte, in two tables. Every save is one call of the
// server's own code, which asks the save's questions of the rows and forms
// what it writes itself; a save is told as done only once the server
// answered that it was made, or said so when asked again after the answer
// was lost.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "book/audit_trail.hpp"
#include "book/book.hpp"
#include "book/pg_connection.hpp"

namespace kastero {

class DatabaseBook final : public Book {
 public:
  // A libpq address: postgresql://user@host/dbname or
  // postgresql:///dbname?host=/socket/dir, with several hosts if it names
  // them. Nothing is connected yet; every operation connects when it finds
  // no connection, so a server that went away and came back is taken up
  // again. The counter's terminal and host go on record as it tells them;
  // its operator is the role the server authenticated.
  explicit DatabaseBook(std::string address, Counter counter = this_counter());

  // Connects, and checks that the database holds a book this program knows
  // and that the role may save in it; the reason, without the password,
  // when not.
  [[nodiscard]] bool connect(std::string& error);

  std::optional<Settled> settle_unfinished() override;

  using Book::change_name_address;
  using Book::close_account;
  using Book::find_account;
  Lookup find_account(int32_t account, AccountRecord& into, Holder* holder) override;
  NextNumber next_account_number() override;
  std::optional<float> interest_due(int32_t account, float balance, Date today) override;
  bool each_entry(int32_t account, const std::function<void(const LedgerEntry&)>& visit) override;
  bool each_account(const std::function<void(const AccountRecord&)>& visit) override;

  [[nodiscard]] Opened open_account(const Opening& opening) override;
  [[nodiscard]] Saved post(const Posting& posting) override;
  [[nodiscard]] Saved change_name_address(int32_t account, std::string_view name,
                                          std::string_view address, Date date,
                                          std::optional<Holder> holder) override;
  [[nodiscard]] Saved close_account(int32_t account, Date date,
                                    std::optional<Holder> holder) override;

 private:
  using SaveId = std::array<unsigned char, 16>;
  // What the server answered of any save: its outcome, and the number an
  // opening was given.
  struct Answer {
    Saved outcome = Saved::failed;
    int32_t account = 0;
  };
  struct Unfinished {
    SaveId save;
  };

  class Wait;

  bool ready(Wait& wait, std::string* error = nullptr);
  pg::Result query(const char* sql, const pg::Params& params);
  Answer save(const char* sql, const std::function<void(pg::Params&)>& arguments);
  std::optional<Answer> settle(const SaveId& save, Wait& wait);
  void settle_pending();
  template <typename Record, typename Page, typename ReadRow>
  bool page_through(int64_t page_rows, Page page, ReadRow read_row,
                    const std::function<void(const Record&)>& visit);

  std::string address_;
  Counter counter_;
  pg::Connection connection_;
  pg::Connection side_[2];  // the list's stretches ahead are read on them
  std::optional<Unfinished> unfinished_;
  std::optional<Settled> settled_;  // to be told
};

// The book at `address`, connected and checked, or nothing and the reason
// (the password hidden) in `error`, for the counter to tell at the start.
std::unique_ptr<DatabaseBook> open_database_book(const std::string& address, std::string& error);

}  // namespace kastero
