/*
 * Draws lines and boxes cell by cell, moving the console's cursor before each byte, so the cursor
 * is not put back afterwards.
 */
#include "console/screen_painter.hpp"

#include "console/console.hpp"

namespace kastero {

void ScreenPainter::draw_hline(int32_t from_column, int32_t to_column, int32_t row,
                               uint8_t ch) const {
  // Both ends are drawn; a range that ends before it starts draws nothing.
  for (int32_t c = from_column; c <= to_column; ++c) {
    con_->move_to(c, row);
    con_->write(static_cast<char>(ch));
  }
}

void ScreenPainter::draw_vline(int32_t from_row, int32_t to_row, int32_t column, uint8_t ch) const {
  for (int32_t r = from_row; r <= to_row; ++r) {
    con_->move_to(column, r);
    con_->write(static_cast<char>(ch));
  }
}

void ScreenPainter::draw_box(int32_t left, int32_t top, int32_t right, int32_t bottom,
                             uint8_t ch) const {
  uint8_t tl = ch, tr = ch, bl = ch, br = ch, h = ch, v = ch;
  if (ch == cp437_top_left) {
    tr = cp437_top_right;
    bl = cp437_bottom_left;
    br = cp437_bottom_right;
    h = cp437_horizontal;
    v = cp437_vertical;
  }
  Console& con = *con_;
  con.move_to(left, top);
  con.write(static_cast<char>(tl));
  con.move_to(right, top);
  con.write(static_cast<char>(tr));
  con.move_to(left, bottom);
  con.write(static_cast<char>(bl));
  con.move_to(right, bottom);
  con.write(static_cast<char>(br));
  // The edges leave out the corners written above: columns 5 to 10 give a top edge from 6 to 9,
  // and a box two columns wide gets no horizontal cells at all.
  draw_hline(left + 1, right - 1, top, h);
  draw_hline(left + 1, right - 1, bottom, h);
  draw_vline(top + 1, bottom - 1, left, v);
  draw_vline(top + 1, bottom - 1, right, v);
}

}  // namespace kastero
