/*
 * Turns record bytes into UTF-8 and then fits that text to CSV, JSON or a column of the terminal.
 * The CSV, JSON and width functions expect text already converted, and pass bytes from 0x80 up
 * through unchanged or count them as UTF-8.
 */
#include "text_encoding.hpp"

#include <cstdio>
#include <cstring>

#include "text/cp437.hpp"

namespace kastero::back_office {

std::string cp437_char(unsigned char byte) {
  std::string out;
  out += utf8_of(cp437_to_unicode(byte));
  return out;
}

std::string field_text(const char* field, std::size_t width) {
  std::string out;
  // A text that fills its field has no NUL, so the width bounds the search.
  const std::size_t length = strnlen(field, width);
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(field[i]);
    if (byte >= 0x20 && byte < 0x7F)
      out += static_cast<char>(byte);
    else
      out += utf8_of(cp437_to_unicode(byte));
  }
  return out;
}

std::string csv_field(std::string_view text) {
  const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                      (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quoted) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// Bytes of the form 10xxxxxx continue a code point and are not counted: é is C3 A9, two bytes,
// width 1.
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  return width;
}

}  // namespace kastero::back_office
