#pragma once
#include <cstdint>
#include <string_view>

#include "console/text_date.hpp"

namespace kastero {

// Label then day/month/year of the given date, at (column, row).
void date_line(std::string_view label, int32_t column, int32_t row, const TextDate& date);
// The same with today's date, read now.
void date_line(std::string_view label, int32_t column, int32_t row);

// Clears rows 25 up to 1 in the current colours; the cursor ends at (1, 1).
void sweep_screen();

}  // namespace kastero

namespace kastero {

// Blanks the row from the column to the right edge (the row eraser).
void erase_row(int32_t column, int32_t row);

}  // namespace kastero
