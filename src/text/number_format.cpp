/*
 * Turns integers and money into text; %g needs at most 12 characters for a float, so 32 suffice.
 */
#include "text/number_format.hpp"

#include <cstdio>

namespace kastero {

std::string format_integer(int32_t number) {
  return std::to_string(number);
}

std::string format_money(float money) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%g", static_cast<double>(money));
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace kastero
