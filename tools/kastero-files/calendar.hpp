#pragma once
// Dates as the ledger stores them: day, month and year, each an integer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "text/date.hpp"

namespace kastero::back_office {

// The one date type of the program: day, month and year as stored.
using Date = kastero::Date;

// A day of the real calendar, leap years included (the counter stores the
// system date, which may be 29 February), in the years 1 to 9999.
bool is_valid_date(int32_t day, int32_t month, int32_t year);
inline bool is_valid_date(const Date& d) {
  return is_valid_date(d.day, d.month, d.year);
}

// "D/M/Y" in decimal, a valid date; nothing otherwise.
std::optional<Date> parse_date(std::string_view text);
// The counter's way of showing a date: D/M/Y without leading zeros.
std::string date_text(const Date& d);

// Chronological order for valid dates; a total order for any three integers.
inline auto date_order(const Date& d) {
  return std::tuple(d.year, d.month, d.day);
}
inline bool same_date(const Date& a, const Date& b) {
  return date_order(a) == date_order(b);
}

}  // namespace kastero::back_office
