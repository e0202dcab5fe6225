#pragma once
// How a book is named on a command line or in KASTERO_BOOK: a folder, or a
// PostgreSQL address (postgresql://... or postgres://..., libpq's syntax).

#include <string>
#include <string_view>

namespace kastero {

inline constexpr const char* book_variable = "KASTERO_BOOK";

inline bool names_a_database(std::string_view book) {
  return book.starts_with("postgresql://") || book.starts_with("postgres://");
}

// The book named by the argument, else by KASTERO_BOOK, else the current
// folder (an empty name).
std::string chosen_book(const char* argument);

}  // namespace kastero
