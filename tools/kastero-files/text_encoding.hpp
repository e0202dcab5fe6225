#pragma once
// Texts of the records as the outside world reads them. A record text is
// single-byte CP437, as the counter's screen shows it; every output format
// carries it as UTF-8 of the same pictures (bytes 1 to 31 and 127 are
// pictures there too, so no control code ever reaches the output).

#include <cstddef>
#include <string>
#include <string_view>

namespace kastero::back_office {

// The field's text up to its first NUL, at most the whole field, in UTF-8.
std::string field_text(const char* field, std::size_t width);
// One CP437 byte in UTF-8.
std::string cp437_char(unsigned char byte);

// One CSV field (RFC 4180): quoted when it holds a comma, a quote, CR or
// LF, or begins or ends with a blank; quotes inside doubled.
std::string csv_field(std::string_view text);
// A JSON string literal with its quotes: ", \ and control codes escaped,
// all else as the UTF-8 it is.
std::string json_string(std::string_view text);

// Columns the UTF-8 text takes on a terminal: one per code point.
std::size_t display_width(std::string_view text);

}  // namespace kastero::back_office
