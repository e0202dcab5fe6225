/*
 * Resolves a book's name; even an empty argument keeps the environment from being asked.
 */
#include "book/book_name.hpp"

#include <cstdlib>

namespace kastero {

std::string chosen_book(const char* argument) {
  if (argument != nullptr) return argument;
  const char* from_environment = std::getenv(book_variable);
  return from_environment != nullptr ? from_environment : "";
}

}  // namespace kastero
