#pragma once
#include <functional>

#include "text/date.hpp"

namespace kastero {

// Today's date from the system clock (local time).
Date system_date();

// The one seam through which every screen reads the date; tests set it.
using DateSource = std::function<Date()>;
void set_date_source(DateSource source);  // empty: back to the system clock
Date today();

}  // namespace kastero
