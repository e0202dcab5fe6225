#include "ledger/interest.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "ledger/interest_rule.hpp"
#include "ledger/ledger_file.hpp"

namespace kastero {

namespace {

// February always has 28 days; no year is a leap year.
constexpr int32_t MONTH_DAYS[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The days of the months before each month, looked up rather than added up:
// the back office counts days for millions of entries.
constexpr std::array<int64_t, 13> DAYS_BEFORE_MONTH = [] {
  std::array<int64_t, 13> days{};
  for (int32_t m = 2; m <= 12; ++m) days[m] = days[m - 1] + MONTH_DAYS[m - 1];
  return days;
}();

constexpr int64_t days_before_month(int32_t month) {
  return DAYS_BEFORE_MONTH[static_cast<std::size_t>(month)];
}

bool is_countable(int32_t day, int32_t month) {
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool earlier(Date a, Date b) {
  if (a.year != b.year) return a.year < b.year;
  if (a.month != b.month) return a.month < b.month;
  return a.day < b.day;
}

}  // namespace

// A start day past its month's end steps straight to the 1st of the next
// month, as the last day of the month does; an end day past it (today on 29
// February) counts as that 1st, the day after the month's last.
int64_t start_day_number(int32_t day, int32_t month, int32_t year) {
  return int64_t{year} * 365 + days_before_month(month) + std::min(day, MONTH_DAYS[month]);
}
int64_t end_day_number(int32_t day, int32_t month, int32_t year) {
  return int64_t{year} * 365 + days_before_month(month) + std::min(day, MONTH_DAYS[month] + 1);
}

int32_t days_between(Date start, Date end) {
  if (start == end) return 0;
  if (!is_countable(start.day, start.month) || !is_countable(end.day, end.month)) return -1;
  const int64_t count = end_day_number(end.day, end.month, end.year) -
                        start_day_number(start.day, start.month, start.year);
  if (count < 0) return -1;
  return static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

std::optional<float> interest_on_ledger(const Folder& folder, int32_t account, float last_balance,
                                        Date today) {
  LedgerEntry first;
  const Lookup start = find_first_entry(folder, account, first);
  if (start == Lookup::unreadable) return std::nullopt;
  if (start == Lookup::absent) return 0.0f;
  return interest_from(first, last_balance, today);
}

float interest_from(const LedgerEntry& first, float last_balance, Date today) {
  return interest_between(first.date(), today, last_balance);
}

int32_t interest_periods(Date start, Date end) {
  if (earlier(end, start)) return 0;
  const int32_t days = days_between(start, end);
  return days < 30 ? 0 : days / 30;
}

}  // namespace kastero
