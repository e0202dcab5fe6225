#pragma once
// Code page 437 as today's terminals can show it: each byte's picture in
// Unicode, and the nearest a terminal without UTF-8 can do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kastero {

// The Unicode picture of a CP437 byte. Bytes 1..31 and 127 are the
// pictures (smileys, arrows, the house), never control codes; 0 is blank.
char32_t cp437_to_unicode(uint8_t byte);

// The CP437 byte above 127 that shows this code point, if there is one.
// ASCII and the pictures of control bytes are not looked up: typing a
// musical note must not arrive as Enter.
std::optional<uint8_t> unicode_to_cp437_high(char32_t code_point);

// For terminals without UTF-8: an ASCII byte, either in the DEC special
// graphics set (the line characters) or plain (a close letter, or '?').
struct NarrowGlyph {
  char ch;
  bool dec_graphics;
};
NarrowGlyph cp437_to_narrow(uint8_t byte);

// The UTF-8 bytes of a code point of the basic plane (all a picture needs).
std::string utf8_of(char32_t code_point);

// A record's text in UTF-8, each byte its picture (a NUL a blank).
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace kastero
