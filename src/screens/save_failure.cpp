#include "screens/save_failure.hpp"

#include "console/console.hpp"
#include "console/fixed_sequences.hpp"

namespace kastero {

void report_save_failure(const char* message) {
  Console& con = console();
  erase_row(5, 23);
  con.move_to(5, 23);
  con.coloured_write(message);
  con.key_without_echo();
}

}  // namespace kastero
