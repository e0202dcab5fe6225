#pragma once
// JSON as the audit trail writes and reads it: one value per line, texts
// in UTF-8. The reader takes any input whole or refuses it; it never reads
// past its end, never nests deeper than a trail record does, and refuses a
// number past a double's range.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kastero::json {

struct Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

struct Value {
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> data = nullptr;

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  const double* number() const { return std::get_if<double>(&data); }
  const std::string* text() const { return std::get_if<std::string>(&data); }
  const Array* array() const { return std::get_if<Array>(&data); }
  const Object* object() const { return std::get_if<Object>(&data); }
  // The member of an object, or nothing.
  const Value* member(std::string_view name) const;
};

// A member's number when it is whole and within [low, high], or nothing: a
// trail's numbers are any text's, and a cast of a double out of range is
// undefined. Never past 2^53 either way, where doubles stop counting
// exactly.
std::optional<int64_t> whole_number(const Value* v, int64_t low, int64_t high);

// The value the whole text is (blanks around it allowed), or nothing.
std::optional<Value> parse(std::string_view text);

// A string literal with its quotes: ", \ and control codes escaped, the
// UTF-8 bytes as they are.
std::string quoted(std::string_view utf8);

// A number as JSON writes it: integers plainly, other finite values with
// the digits that read back to the same single-precision value; `null`
// for what is no finite number.
std::string number(double value);
std::string single(float value);

}  // namespace kastero::json
