#pragma once
// What the menus and the help page share: lines of fixed text, one column,
// and the two frames of both menus.

#include <cstdint>
#include <span>

#include "console/console.hpp"

namespace kastero {

struct FixedLine {
  int32_t row;
  const char* text;
};

// Plain-writes each line at the column of its row.
void write_lines(Console& con, int32_t column, std::span<const FixedLine> lines);

// A solid frame inside a line frame, drawn in that order.
void draw_menu_frames(Console& con);

}  // namespace kastero
