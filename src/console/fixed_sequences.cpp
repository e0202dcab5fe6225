#include "console/fixed_sequences.hpp"

#include "console/console.hpp"
#include "text/today.hpp"

namespace kastero {

void date_line(Console& con, std::string_view label, int32_t column, int32_t row,
               const Date& date) {
  con.move_to(column, row);
  con.write(label);
  con.write(static_cast<int32_t>(date.day));
  con.write("/");
  con.write(static_cast<int32_t>(date.month));
  con.write("/");
  con.write(date.year);
}

void date_line(Console& con, std::string_view label, int32_t column, int32_t row) {
  date_line(con, label, column, row, today());
}

void sweep_screen(Console& con) {
  for (int row = 25; row >= 1; --row) {
    con.move_to(1, row);
    con.clear_to_end_of_line();
  }
}

}  // namespace kastero

namespace kastero {

void erase_row(Console& con, int32_t column, int32_t row) {
  // A tab and six blanks from every column: the tail past the edge is cut,
  // so the row is blank to the right edge and nothing spills into the next.
  for (int32_t k = column; k <= 78; ++k) {
    con.move_to(k, row);
    con.write("\t      ");
  }
}

}  // namespace kastero
