#pragma once
#include <cstdint>

namespace kastero {

// The interest due on the balance at the end date for an account whose
// first entry is dated at the start date: 2% for every whole 30 days between
// them, none when the end date is earlier.
float interest_between(int32_t start_day, int32_t start_month, int32_t start_year, int32_t end_day,
                       int32_t end_month, int32_t end_year, float balance);

}  // namespace kastero
