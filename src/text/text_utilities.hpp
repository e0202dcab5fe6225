#pragma once
// The text utilities the screens use, made safe: no conversion wraps or
// reads anything but plain decimal syntax.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kastero {

void upper_case(std::string& text);  // a..z become A..Z, nothing else changes
char upper_case(char ch);

// Leading blanks, an optional sign, decimal digits up to the first other
// character; no digits give 0. Beyond the 32-bit range it saturates.
int32_t text_to_integer(std::string_view text);

// Leading blanks, sign, digits, point, exponent, read up to the first
// character that does not fit; no number gives 0. Only decimal syntax:
// "inf", "nan" and hexadecimal forms are no number.
double text_to_floating(std::string_view text);
// The number when, blanks around it aside, the whole text is one decimal
// number in that syntax ("5,000", "5 000" and "12abc" are none); else nothing.
std::optional<double> whole_decimal_number(std::string_view text);

}  // namespace kastero
