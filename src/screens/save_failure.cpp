#include "screens/save_failure.hpp"

#include "console/console.hpp"
#include "console/fixed_sequences.hpp"

namespace kastero {

void report_save_failure(Console& con, const char* message) {
  erase_row(con, 5, 23);
  con.move_to(5, 23);
  con.write(message);
  con.key_without_echo();
}

}  // namespace kastero
