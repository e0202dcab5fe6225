#pragma once
#include <cstdint>
#include <functional>

namespace kastero {

// The system date as the platform delivers it.
struct TextDate {
  int32_t year = 0;
  int8_t day = 0;    // 1..31
  int8_t month = 0;  // 1..12
};

// Today's date from the system clock (local time).
TextDate system_date();

// The one seam through which every screen reads the date; tests set it.
using DateSource = std::function<TextDate()>;
void set_date_source(DateSource source);  // empty: back to the system clock
TextDate today();

}  // namespace kastero
