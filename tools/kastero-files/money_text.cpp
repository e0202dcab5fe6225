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

}  // namespace kastero::back_office
