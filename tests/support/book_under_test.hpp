#pragma once
// The book the screen tests run against: the folder book of the working
// directory unless a suite put another in its place.

#include "book/book.hpp"

namespace kastero::testing {

Book& book_under_test();
// nullptr: the folder book again.
void set_book_under_test(Book* book);

}  // namespace kastero::testing
