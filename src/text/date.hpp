#pragma once
// A day as the ledger stores it: three integers. Build one with designated
// initialisers, Date{.day = 1, .month = 1, .year = 1997}, so that no caller
// can mix up their order.

#include <cstdint>

namespace kastero {

struct Date {
  int32_t day = 0;    // 1..31 for a date the clock gave
  int32_t month = 0;  // 1..12
  int32_t year = 0;
};

inline bool operator==(const Date& a, const Date& b) {
  return a.day == b.day && a.month == b.month && a.year == b.year;
}

}  // namespace kastero
