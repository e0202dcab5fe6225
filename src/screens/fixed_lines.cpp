/*
 * Draws what the menus share: lines of text on their own rows at a common column, and two nested
 * frames, the outer one cell larger on each side.
 */
#include "screens/fixed_lines.hpp"

#include "console/console.hpp"
#include "console/screen_painter.hpp"

namespace kastero {

void write_lines(Console& con, int32_t column, std::span<const FixedLine> lines) {
  for (const FixedLine& line : lines) {
    con.move_to(column, line.row);
    con.write(line.text);
  }
}

void draw_menu_frames(Console& con) {
  ScreenPainter painter(con);
  painter.draw_box(10, 5, 71, 21, cp437_full_block);
  painter.draw_box(9, 4, 72, 22, cp437_top_left);
}

}  // namespace kastero
