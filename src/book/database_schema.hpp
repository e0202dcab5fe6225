#pragma once
// The book's tables, its saves in the server's own code and its roles: the
// version a database holds, and the one way to make or upgrade them.

#include <cstdint>
#include <string>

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

// Where a book without a trail begins one, in the transaction under way
// (the caller holds the book against saves): the book as it is now copied
// into the stock tables and put on record as the trail's first record.
// Nothing is done for a book that holds no account.
[[nodiscard]] bool take_stock(pg::Connection& c, bool& taken, std::string& why);

}  // namespace kastero::db
