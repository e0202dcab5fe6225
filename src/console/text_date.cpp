/*
 * Gives today's date from a replaceable source, or from the system clock in local time while that
 * source is empty.
 */
#include "console/text_date.hpp"

#include <ctime>

namespace kastero {

namespace {
DateSource& date_source() {
  static DateSource source;
  return source;
}
}  // namespace

TextDate system_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return TextDate{local.tm_year + 1900, static_cast<int8_t>(local.tm_mday),
                  static_cast<int8_t>(local.tm_mon + 1)};
}

void set_date_source(DateSource source) {
  date_source() = std::move(source);
}

TextDate today() {
  const DateSource& source = date_source();
  return source ? source() : system_date();
}

}  // namespace kastero
