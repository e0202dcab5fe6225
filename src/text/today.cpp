/*
 * Gives the date from a replaceable source, or from the system clock while that source is empty.
 */
#include "text/today.hpp"

#include <ctime>

namespace kastero {

namespace {
DateSource& date_source() {
  static DateSource source;
  return source;
}
}  // namespace

Date system_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // std::tm counts months from 0 and years from 1900.
  return Date{.day = local.tm_mday, .month = local.tm_mon + 1, .year = local.tm_year + 1900};
}

void set_date_source(DateSource source) {
  date_source() = std::move(source);
}

Date today() {
  const DateSource& source = date_source();
  return source ? source() : system_date();
}

}  // namespace kastero
