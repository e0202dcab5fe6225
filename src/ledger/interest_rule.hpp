#pragma once
#include <algorithm>
#include <cstdint>
#include <limits>

#include "text/date.hpp"

namespace kastero {

// Day steps from the start date to the end date on a calendar whose
// February always has 28 days; -1 when there is no count (a start date
// that is no date, or one after the end date).
int32_t days_between(Date start, Date end);

// The whole 30-day periods from the start date (an account's first entry)
// to the end date; 0 when the end date is earlier.
int32_t interest_periods(Date start, Date end);

// 2% of the balance for each period, formed left to right in extended
// precision and rounded once to single at the end.
inline float interest_for_periods(float balance, int32_t periods) {
  if (periods == 0) return 0.0f;
  long double interest = static_cast<long double>(balance);
  interest *= static_cast<long double>(2.0f);
  interest *= 0.01L;
  interest *= static_cast<long double>(periods);
  return static_cast<float>(interest);
}

// The interest due on the balance at the end date for an account whose
// first entry is dated at the start date.
inline float interest_between(Date start, Date end, float balance) {
  return interest_for_periods(balance, interest_periods(start, end));
}

// The same day count as a difference of day numbers on the 365-day
// calendar, for a caller that counts from many starts to many ends: for
// dates with a day of 1 to 31 and a month of 1 to 12,
// periods_between_day_numbers(start_day_number(start), end_day_number(end))
// is interest_periods(start, end).
int64_t start_day_number(int32_t day, int32_t month, int32_t year);
int64_t end_day_number(int32_t day, int32_t month, int32_t year);
inline int32_t periods_between_day_numbers(int64_t start, int64_t end) {
  const int64_t days = std::min<int64_t>(end - start, std::numeric_limits<int32_t>::max());
  return days < 30 ? 0 : static_cast<int32_t>(days / 30);
}

}  // namespace kastero
