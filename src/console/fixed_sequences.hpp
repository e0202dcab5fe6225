#pragma once
#include <cstdint>
#include <string_view>

#include "text/date.hpp"

namespace kastero {

class Console;

// Label then day/month/year of the given date, at (column, row).
void date_line(Console& con, std::string_view label, int32_t column, int32_t row, const Date& date);
// The same with today's date, read now.
void date_line(Console& con, std::string_view label, int32_t column, int32_t row);

// Clears rows 25 up to 1 in the current colours; the cursor ends at (1, 1).
void sweep_screen(Console& con);

}  // namespace kastero

namespace kastero {

// Blanks the row from the column to the right edge (the row eraser).
void erase_row(Console& con, int32_t column, int32_t row);

}  // namespace kastero
