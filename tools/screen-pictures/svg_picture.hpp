#pragma once
// The screen model as a picture: an SVG of its 80x25 cells, coloured as the
// terminal renderer's colour numbers show on a VGA-coloured terminal. Only
// the cells and the cursor go in, so the same screen always gives the same
// bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen.hpp"

namespace kastero::pictures {

// Every cell the same size, whatever font the viewer finds: each glyph is
// placed at its cell's column.
inline constexpr int cell_width = 10;
inline constexpr int cell_height = 20;

// "#RRGGBB" of a text colour byte (a blinking one shown steady), and of a
// background; the terminal's own colours are light grey on black.
std::string text_colour(int16_t fg);
std::string background_colour(int16_t bg);

// The whole picture; `title` names it for a reader of the file.
std::string svg_of(const Screen& screen, std::string_view title);

}  // namespace kastero::pictures
