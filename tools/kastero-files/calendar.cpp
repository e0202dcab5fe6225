/*
 * Turns D/M/Y text into a checked Date and back. parse_date splits the text at its first two
 * slashes, has number() read each piece whole, and lets is_valid_date decide, so a Date it returns
 * is a day of the calendar.
 */
#include "calendar.hpp"

#include <charconv>

namespace kastero::back_office {

namespace {

bool leap_year(int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::optional<int32_t> number(std::string_view text) {
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so the end is compared too: "12x" would
  // otherwise pass as 12.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool is_valid_date(int32_t day, int32_t month, int32_t year) {
  static constexpr int32_t month_days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes month_days, whose entry 0 only fills the place.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  return day <= month_days[month] + (month == 2 && leap_year(year) ? 1 : 0);
}

std::optional<Date> parse_date(std::string_view text) {
  const auto first = text.find('/');
  const auto second = first == std::string_view::npos ? first : text.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto day = number(text.substr(0, first));
  auto month = number(text.substr(first + 1, second - first - 1));
  // A third slash lands in this piece, so "1/2/2024/5" fails in number().
  auto year = number(text.substr(second + 1));
  if (!day || !month || !year || !is_valid_date(*day, *month, *year)) return std::nullopt;
  return Date{*day, *month, *year};
}

std::string date_text(const Date& d) {
  return std::to_string(d.day) + "/" + std::to_string(d.month) + "/" + std::to_string(d.year);
}

}  // namespace kastero::back_office
