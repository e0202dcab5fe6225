/*
 * Hands out the book set by a suite, which is not owned here, or else one folder book built on
 * first need.
 */
#include "support/book_under_test.hpp"

#include "book/folder_book.hpp"

namespace kastero::testing {

namespace {
Book* chosen = nullptr;
}

Book& book_under_test() {
  static FolderBook folder;
  return chosen != nullptr ? *chosen : folder;
}

void set_book_under_test(Book* book) {
  chosen = book;
}

}  // namespace kastero::testing
