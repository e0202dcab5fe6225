// Text to integer and text to floating-point on arbitrary text: each
// agrees with a reference built another way, and no text reads as NaN, as
// infinity spelt out, or as a hexadecimal number.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "text/text_utilities.hpp"

namespace kastero::fuzzing {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Blanks, then an optional sign; what is left and whether it was minus.
std::string_view after_sign(std::string_view text, bool& negative) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  return text.substr(i);
}

// By comparing digit strings, so that no arithmetic can overflow.
int32_t reference_integer(std::string_view text) {
  bool negative;
  std::string_view rest = after_sign(text, negative);
  std::size_t n = 0;
  while (n < rest.size() && is_digit(rest[n])) ++n;
  std::string_view digits = rest.substr(0, n);
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  const std::string_view limit = negative ? "2147483648" : "2147483647";
  if (digits.size() > limit.size() || (digits.size() == limit.size() && digits >= limit)) {
    return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  }
  int64_t value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return static_cast<int32_t>(negative ? -value : value);
}

void check_floating(std::string_view text) {
  const double value = text_to_floating(text);
  FUZZ_CHECK(!std::isnan(value));
  bool negative;
  std::string_view rest = after_sign(text, negative);
  // Only a digit or a point may start a number: "inf", "nan" and a second
  // sign are no number. from_chars would take "inf" and "nan".
  if (rest.empty() || !(is_digit(rest[0]) || rest[0] == '.')) {
    FUZZ_CHECK(value == 0.0);
    return;
  }
  double expected = 0.0;
  const auto error =
      std::from_chars(rest.data(), rest.data() + rest.size(), expected, std::chars_format::general)
          .ec;
  if (error == std::errc::invalid_argument) {
    FUZZ_CHECK(value == 0.0);  // a lone point
  } else if (error == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as a value at or below the
    // smallest normal one.
    FUZZ_CHECK(std::isinf(value) || std::fabs(value) <= std::numeric_limits<double>::min());
  } else {
    // "0x1p3" is a 0 followed by other characters, for both.
    FUZZ_CHECK(value == (negative ? -expected : expected));
  }
}

void run(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(text_to_integer(text) == reference_integer(text));
  check_floating(text);

  std::string upper(text);
  upper_case(upper);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char want = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    FUZZ_CHECK(upper[i] == want && upper_case(c) == want);
  }
}

}  // namespace
}  // namespace kastero::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kastero::fuzzing::run(data, size);
  return 0;
}
