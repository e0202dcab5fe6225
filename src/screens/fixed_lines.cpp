#include "screens/fixed_lines.hpp"

#include "console/console.hpp"

namespace kastero {

void write_lines(int32_t column, std::span<const FixedLine> lines) {
  Console& con = console();
  for (const FixedLine& line : lines) {
    con.move_to(column, line.row);
    con.plain_write(line.text);
  }
}

void draw_menu_frames(const ScreenPainter& painter) {
  painter.draw_box(10, 5, 71, 21, cp437_full_block);
  painter.draw_box(9, 4, 72, 22, cp437_top_left);
}

}  // namespace kastero
