#include "text/text_utilities.hpp"

#include <cstdlib>
#include <limits>

namespace kastero {

namespace {
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
}  // namespace

char upper_case(char ch) {
  return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

void upper_case(std::string& text) {
  for (char& c : text) c = upper_case(c);
}

int32_t text_to_integer(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t bound = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > bound) value = bound;  // saturate: stays beyond any account
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

namespace {

// The end of the decimal number that starts at `begin` (sign, digits with
// at most one point, an exponent), or npos when no digit is there.
std::size_t decimal_end(std::string_view text, std::size_t begin) {
  std::size_t i = begin;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::string_view::npos;
  std::size_t end = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && is_digit(text[j])) {
      while (j < text.size() && is_digit(text[j])) ++j;
      end = j;
    }
  }
  return end;
}

// Plain decimal syntax, which strtod reads exactly (the program never
// changes the numeric locale).
double decimal_value(std::string_view number) {
  const std::string copy(number);
  return std::strtod(copy.c_str(), nullptr);
}

}  // namespace

double text_to_floating(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  const std::size_t end = decimal_end(text, i);
  if (end == std::string_view::npos) return 0.0;
  return decimal_value(text.substr(i, end - i));
}

std::optional<double> whole_decimal_number(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && is_blank(text[begin])) ++begin;
  std::size_t last = text.size();
  while (last > begin && is_blank(text[last - 1])) --last;
  const std::size_t end = decimal_end(text, begin);
  if (end != last) return std::nullopt;  // no number, or more after it
  return decimal_value(text.substr(begin, end - begin));
}

}  // namespace kastero
