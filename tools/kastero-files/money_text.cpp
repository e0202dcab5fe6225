/*
 * Turns a float into text through snprintf, exactly for machines or to two decimals for people;
 * 0.1f gives 0.100000001 in the one and 0.10 in the other.
 */
#include "money_text.hpp"

#include <cmath>
#include <cstdio>

namespace kastero::back_office {

std::string exact_money(float money) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(money));
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string json_money(float money) {
  return std::isfinite(money) ? exact_money(money) : "null";
}

std::string table_money(float money) {
  if (!std::isfinite(money)) return exact_money(money);
  // No "-0.00" for a zero that carries a sign.
  const double value = money == 0 ? 0.0 : static_cast<double>(money);
  // The largest float has 39 digits before the point, which fits.
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.2f", value);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace kastero::back_office
