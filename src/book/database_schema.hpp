#pragma once
// The book's tables, its saves in the server's own code and its roles: the
// version a database holds, and the one way to make or upgrade them.

#include <cstddef>
#include <cstdint>
#include <string>

#include "book/audit_trail.hpp"
#include "book/pg_connection.hpp"

namespace kastero::db {

inline constexpr int32_t schema_version = 2;

// Whether the database holds a book of the version this program knows;
// why not in `why` when it does not. Reads only.
[[nodiscard]] bool known_book(pg::Connection& c, std::string& why);

struct Initialised {
  int32_t from_version = 0;  // 0: there was no book
  bool stock_taken = false;  // an upgraded book's accounts put on record
};

// Makes the book (or upgrades it in place, every row and the trail kept),
// its saves and the roles kastero_counter and kastero_office, in one
// transaction; run again, it changes no row. The connected role must own
// the database and may create roles. Why not in `why`.
[[nodiscard]] bool initialise_book(pg::Connection& c, Initialised& done, std::string& why);

// The stock-taking's snapshot written as KASTERO.STK holds it (the master
// file's bytes, then the ledger's) into audit_stock, in parts of about a
// mebibyte, in the transaction under way.
class StockWriter {
 public:
  explicit StockWriter(pg::Connection& c) : c_(c) {}
  [[nodiscard]] bool add(const unsigned char* bytes, std::size_t size);
  [[nodiscard]] bool finish();

 private:
  bool flush();
  pg::Connection& c_;
  std::string part_;
  int64_t next_ = 0;
};

// The stock-taking's record, first of a trail, for a book that held what
// `stock` counts and hashes: formed as a folder's counter forms it, with
// the role the server authenticated as its operator; put on record as the
// trail's record 1, in the transaction under way.
[[nodiscard]] bool put_stock_on_record(pg::Connection& c, const Stock& stock, std::string& why);

// Where a book without a trail begins one, in the transaction under way
// (the caller holds the book against saves): the book as it is now copied
// into the stock tables and put on record as the trail's first record.
// Nothing is done for a book that holds no account.
[[nodiscard]] bool take_stock(pg::Connection& c, bool& taken, std::string& why);

}  // namespace kastero::db
