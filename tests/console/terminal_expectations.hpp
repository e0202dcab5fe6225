#pragma once
// What a terminal should show for a cell, stated by the tests themselves and
// not taken from the renderer: the palette (CGA order in, ANSI numbers out)
// and the glyph of each byte, as the emulator records them.

#include <cstdint>

#include "console/screen.hpp"
#include "console/terminal_renderer.hpp"
#include "text/cp437.hpp"

namespace kastero::testing {

inline int sgr_text(int16_t fg) {
  constexpr int ansi[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  return fg == default_colour ? 39 : ansi[fg & 15];
}
inline int sgr_background(int16_t bg) {
  constexpr int ansi[8] = {40, 44, 42, 46, 41, 45, 43, 47};
  return bg == default_colour ? 49 : ansi[bg & 7];
}

// DEC line-drawing glyphs are recorded above the basic plane by the emulator.
inline char32_t expected_glyph(uint8_t ch, Charset cs) {
  if (cs == Charset::utf8) return cp437_to_unicode(ch);
  const NarrowGlyph g = cp437_to_narrow(ch);
  const auto c = static_cast<unsigned char>(g.ch);
  return g.dec_graphics && c >= 0x5F && c <= 0x7E ? 0x10000 + c : c;
}

}  // namespace kastero::testing
