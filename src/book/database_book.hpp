#pragma once
// The book on a PostgreSQL server: the same records and entries as the
// folder book, byte for byte, in two tables; every save one transaction,
// told as done only once its COMMIT was answered.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "book/audit_trail.hpp"
#include "book/book.hpp"
#include "book/book_image.hpp"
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
  class Statements;

  bool ready(std::string* error = nullptr);
  pg::Result query(const char* sql, const pg::Params& params);
  bool begin();
  std::optional<int32_t> last_account_number();
  Opened save(const std::function<Opened(Statements&)>& body);
  template <typename Record, typename Page, typename ReadRow>
  bool page_through(Page page, ReadRow read_row, const std::function<void(const Record&)>& visit);

  std::string address_;
  Counter counter_;
  pg::Connection connection_;
};

// The audit trail with the book, all in one snapshot: its lines in order,
// the tables as the files would hold them, the stock-taking's snapshot,
// and the head row.
[[nodiscard]] bool read_trail_images(const std::string& address, BookImage& into,
                                     std::string& error);

// Both tables read in one snapshot (a read-only repeatable-read
// transaction), so that the pair is one the counters left between two
// saves. Nothing is made or changed, not even the tables of a database
// that has none. The reason, without the password, when it fails.
[[nodiscard]] bool read_file_images(const std::string& address, FileImages& into,
                                    std::string& error);

enum class Imported {
  done,
  failed,     // nothing was changed
  not_empty,  // the book holds accounts or entries, and `replace` was not given
};

struct ImportResult {
  Imported outcome = Imported::failed;
  int64_t accounts = 0, entries = 0;  // what the book held before
  int64_t own_trail = 0;              // the records of the trail it held before
  bool trail_carried = false;         // the trail given came in with the book
};

// The book made to hold exactly the images' records and entries, in their
// order, in one transaction: the opening lock taken and both tables locked
// against saves, what was there removed, every row inserted and read back
// against the images before the COMMIT. The tables are made when the
// database has none. Without `replace` a book that holds any account or
// entry is left as it is. The images hold whole records only. A trail
// given (one that explains the images) comes in with them, its lines as
// they are and its stock-taking's snapshot, when the book has no trail of
// its own; the trail a book has is never replaced.
[[nodiscard]] ImportResult write_file_images(const std::string& address, const FileImages& images,
                                             bool replace, std::string& error,
                                             const BookImage* trail = nullptr);

// The book at `address` with its tables ready, or nothing and the reason
// (the password hidden) in `error`, for the counter to tell at the start.
std::unique_ptr<DatabaseBook> open_database_book(const std::string& address, std::string& error);

}  // namespace kastero
