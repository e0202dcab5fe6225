#pragma once
#include <cstdint>
#include <string>

namespace kastero {

// Integers in plain decimal.
std::string format_integer(int32_t number);
// Money: widened to double, general format with 6 significant digits
// (500, 123.5, 1e+06), as the output stream shows it by default.
std::string format_money(float money);

}  // namespace kastero
