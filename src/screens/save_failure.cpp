/*
 * Puts a failed save's message on row 23 and holds it there until a key.
 */
#include "screens/save_failure.hpp"

#include <string_view>

#include "book/book.hpp"
#include "console/console.hpp"
#include "console/fixed_sequences.hpp"

namespace kastero {

void report_save_failure(Console& con, const char* message) {
  erase_row(con, 5, 23);
  con.move_to(5, 23);
  con.write(message);
  con.key_without_echo();
}

std::string told_with_reason(Book& book, const char* message) {
  constexpr std::string_view file_error = "\aFILE ERROR: ";
  const std::string why = book.why_not_saved();
  const std::string_view said = message;
  if (why.empty() || !said.starts_with(file_error)) return message;
  // With why "DISK FULL", "\aFILE ERROR: ACCOUNT NOT OPENED" becomes "\aFILE ERROR: DISK FULL:
  // ACCOUNT NOT OPENED".
  return std::string(file_error) + why + ": " + std::string(said.substr(file_error.size()));
}

}  // namespace kastero
