/*
 * Reads JSON text into a tree of Value, and writes single strings and numbers as JSON. parse()
 * runs a Parser over the text: value() looks at one character and hands over to object(), array(),
 * string() or num(), and the first two call value() again one level deeper. The readers share the
 * position i_, which only moves forward, and an empty optional from one of them passes up through
 * its callers and refuses the whole text. quoted(), number() and single() give pieces for a caller
 * to join, and whole_number() turns a value that was read into a checked integer.
 */
#include "text/json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kastero::json {

namespace {

constexpr int deepest = 16;

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<Value> whole() {
    std::optional<Value> v = value(0);
    blanks();
    // Text left over after the value refuses the whole: "1 2" reads the 1, then stops at the 2.
    if (!v || i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool take(std::string_view word) {
    // Near the end substr() gives a shorter piece, which differs from the word. On a mismatch i_
    // stays where it was.
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  std::optional<Value> value(int depth) {
    // The outermost value has depth 0, so one at depth 16 is still read and one at depth 17 is
    // refused; this bounds the recursion whatever the input.
    if (depth > deepest) return std::nullopt;
    blanks();
    if (i_ >= s_.size()) return std::nullopt;
    switch (s_[i_]) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"': {
        std::optional<std::string> t = string();
        if (!t) return std::nullopt;
        return Value{std::move(*t)};
      }
      case 't':
        if (take("true")) return Value{true};
        return std::nullopt;
      case 'f':
        if (take("false")) return Value{false};
        return std::nullopt;
      case 'n':
        if (take("null")) return Value{nullptr};
        return std::nullopt;
      default:
        // Whatever is left is tried as a number: a stray ] has no digit and is refused, which is
        // also how [1,] fails.
        return num();
    }
  }

  // Built in place: GCC at -O3 takes a moved-from variant in a returned
  // aggregate for uninitialized.
  template <class T>
  static std::optional<Value> made(T&& contents) {
    std::optional<Value> v = Value{};
    v->data.emplace<std::decay_t<T>>(std::forward<T>(contents));
    return v;
  }

  std::optional<Value> object(int depth) {
    ++i_;
    Object o;
    blanks();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return made(std::move(o));
    }
    for (;;) {
      blanks();
      if (i_ >= s_.size() || s_[i_] != '"') return std::nullopt;
      std::optional<std::string> name = string();
      if (!name) return std::nullopt;
      blanks();
      if (i_ >= s_.size() || s_[i_] != ':') return std::nullopt;
      ++i_;
      std::optional<Value> v = value(depth + 1);
      if (!v) return std::nullopt;
      // A name that comes twice keeps its last value.
      o.insert_or_assign(std::move(*name), std::move(*v));
      blanks();
      if (i_ >= s_.size()) return std::nullopt;
      if (s_[i_] == ',') {
        // A name must follow, so {"a":1,} is refused at the brace.
        ++i_;
        continue;
      }
      if (s_[i_] != '}') return std::nullopt;
      ++i_;
      return made(std::move(o));
    }
  }

  std::optional<Value> array(int depth) {
    ++i_;
    Array a;
    blanks();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return made(std::move(a));
    }
    for (;;) {
      std::optional<Value> v = value(depth + 1);
      if (!v) return std::nullopt;
      a.push_back(std::move(*v));
      blanks();
      if (i_ >= s_.size()) return std::nullopt;
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] != ']') return std::nullopt;
      ++i_;
      return made(std::move(a));
    }
  }

  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // U+00FC gives C3 BC: 0xFC >> 6 is 3, and its low six bits are 0x3C.
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::optional<uint32_t> hex4() {
    if (i_ + 4 > s_.size()) return std::nullopt;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return v;
  }

  std::optional<std::string> string() {
    ++i_;
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return out;
      // A control code must come escaped. The cast keeps bytes from 0x80 up, negative where char
      // is signed, from being taken for one.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          std::optional<uint32_t> cp = hex4();
          if (!cp) return std::nullopt;
          // A code point past U+FFFF comes as two escapes, the high half first: D83D and DE00 give
          // 0x10000 + (0x3D << 10) + 0x200, which is U+1F600. A half on its own is refused, since
          // it has no UTF-8 form.
          if (*cp >= 0xD800 && *cp < 0xDC00) {
            if (!take("\\u")) return std::nullopt;
            std::optional<uint32_t> low = hex4();
            if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          } else if (*cp >= 0xDC00 && *cp < 0xE000) {
            return std::nullopt;
          }
          put_utf8(out, *cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<Value> num() {
    const std::size_t begin = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    std::size_t digits = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_, ++digits;
    if (digits == 0) return std::nullopt;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      std::size_t fraction = 0;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_, ++fraction;
      if (fraction == 0) return std::nullopt;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      std::size_t exponent = 0;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_, ++exponent;
      if (exponent == 0) return std::nullopt;
    }
    // strtod() needs a closing NUL, which a view into the text lacks. The syntax was checked
    // above, so "inf" and hexadecimal forms never reach it.
    const std::string copy(s_.substr(begin, i_ - begin));
    const double v = std::strtod(copy.c_str(), nullptr);
    // Past a double's range: no writer wrote it, and it would not write back.
    if (!std::isfinite(v)) return std::nullopt;
    return Value{v};
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

const Value* Value::member(std::string_view name) const {
  const Object* o = object();
  if (o == nullptr) return nullptr;
  // The map's transparent std::less<> compares with the view itself, so no string is made for the
  // search. The pointer returned points into this Value and lasts no longer than the member does.
  const auto it = o->find(name);
  return it == o->end() ? nullptr : &it->second;
}

std::optional<int64_t> whole_number(const Value* v, int64_t low, int64_t high) {
  constexpr int64_t exact = int64_t{1} << 53;
  low = std::max(low, -exact);
  high = std::min(high, exact);
  const double* d = v != nullptr ? v->number() : nullptr;
  // Written as a negation so that a NaN, which fails both comparisons, is refused too. What passes
  // lies within 2^53 either way, so the cast below is exact.
  if (d == nullptr || !(*d >= static_cast<double>(low) && *d <= static_cast<double>(high)) ||
      *d != std::floor(*d))
    return std::nullopt;
  return static_cast<int64_t>(*d);
}

std::optional<Value> parse(std::string_view text) {
  return Parser(text).whole();
}

std::string quoted(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20 || b == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string number(double value) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  // Below 1e15 an integer has at most 15 digits and a double holds it exactly. For the rest, 17
  // significant digits are enough to read any double back the same.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.17g", value);
  }
  return text;
}

std::string single(float value) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  if (value == std::floor(value) && std::fabs(value) < 1e15f) {
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(value));
  } else {
    // Nine significant digits identify a float: 0.1f is written 0.100000001, without the further
    // digits its double would show.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  }
  return text;
}

}  // namespace kastero::json
