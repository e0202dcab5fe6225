// The back office's dates: is_valid_date agrees with the standard library's
// calendar over every three integers, date_order with the order of the
// days, a date and its text go to each other and back, and parse_date takes
// exactly the texts "D/M/Y" of decimal digits that name a valid date, with
// leading zeros or without.
//
// Input: two dates, day, month and year of each as int32; the rest is a
// text for parse_date.

#include <chrono>
#include <string>
#include <string_view>

#include "calendar.hpp"
#include "fuzz_support.hpp"

namespace kastero::fuzzing {
namespace {

using back_office::Date;

// std::chrono knows the years -32767 to 32767; the ledger's are 1 to 9999.
bool reference_valid(const Date& d) {
  if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31)
    return false;
  const std::chrono::year_month_day ymd{std::chrono::year{d.year},
                                        std::chrono::month{static_cast<unsigned>(d.month)},
                                        std::chrono::day{static_cast<unsigned>(d.day)}};
  return ymd.ok();
}

std::chrono::sys_days days_of(const Date& d) {
  return std::chrono::year_month_day{std::chrono::year{d.year},
                                     std::chrono::month{static_cast<unsigned>(d.month)},
                                     std::chrono::day{static_cast<unsigned>(d.day)}};
}

void check_date(const Date& d) {
  const bool valid = back_office::is_valid_date(d);
  FUZZ_CHECK(valid == reference_valid(d));
  FUZZ_CHECK(back_office::is_valid_date(d.day, d.month, d.year) == valid);
  const std::string text = back_office::date_text(d);
  const std::optional<Date> back = back_office::parse_date(text);
  FUZZ_CHECK(back.has_value() == valid);
  if (back) FUZZ_CHECK(back_office::same_date(*back, d));
}

// The number of a run of decimal digits without its leading zeros; a run
// too long for any part of a valid date gives 0, which is never valid.
int32_t digits_value(std::string_view digits) {
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 5) return 0;
  int32_t v = 0;
  for (const char c : digits) v = v * 10 + (c - '0');
  return v;
}

// Three runs of digits between two slashes, and the date they name, valid
// or not; nothing otherwise.
std::optional<Date> reference_parse(std::string_view text, std::string& canonical) {
  int32_t parts[3];
  std::size_t part = 0, from = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') continue;
    if (i == from || part == 3) return std::nullopt;  // an empty part, or a fourth
    if (i < text.size() && text[i] != '/') return std::nullopt;
    const std::string_view digits = text.substr(from, i - from);
    parts[part++] = digits_value(digits);
    std::string_view bare = digits;
    while (bare.size() > 1 && bare.front() == '0') bare.remove_prefix(1);
    canonical += std::string(bare) + (part < 3 ? "/" : "");
    from = i + 1;
  }
  if (part != 3) return std::nullopt;
  return Date{parts[0], parts[1], parts[2]};
}

void check_text(std::string_view text) {
  const std::optional<Date> parsed = back_office::parse_date(text);
  std::string canonical;
  const std::optional<Date> expected = reference_parse(text, canonical);
  const bool valid = expected && reference_valid(*expected);
  FUZZ_CHECK(parsed.has_value() == valid);
  if (!parsed) return;
  FUZZ_CHECK(back_office::same_date(*parsed, *expected));
  FUZZ_CHECK(back_office::date_text(*parsed) == canonical);
}

void run(const uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const Date a{in.i32(), in.i32(), in.i32()};
  const Date b{in.i32(), in.i32(), in.i32()};
  check_date(a);
  check_date(b);
  if (back_office::is_valid_date(a) && back_office::is_valid_date(b)) {
    FUZZ_CHECK((back_office::date_order(a) < back_office::date_order(b)) ==
               (days_of(a) < days_of(b)));
    FUZZ_CHECK(back_office::same_date(a, b) == (days_of(a) == days_of(b)));
  }
  check_text(std::string_view(reinterpret_cast<const char*>(in.rest()), in.rest_size()));
}

}  // namespace
}  // namespace kastero::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kastero::fuzzing::run(data, size);
  return 0;
}
