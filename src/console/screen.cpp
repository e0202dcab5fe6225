#include "console/screen.hpp"

#include <algorithm>

namespace kastero {

void Screen::clear() {
  cells_.fill(Cell{' ', fg_, bg_});
}

void Screen::move(int column, int row) {
  // One past the edge is where a write that reached column 80 leaves it.
  col_ = std::clamp(column, 1, screen_columns + 1);
  row_ = std::clamp(row, 1, screen_rows);
}

void Screen::put(uint8_t ch) {
  if (ch == '\a') {
    ++bells_;
    return;
  }
  if (ch == '\t') ch = ' ';
  // The cursor may stand just past the edge; further text there is cut.
  if (col_ > screen_columns) return;
  cells_[index(col_, row_)] = Cell{ch, fg_, bg_};
  ++col_;
}

void Screen::write(std::string_view text) {
  for (char c : text) put(static_cast<uint8_t>(c));
}

void Screen::write_stored(std::string_view text) {
  for (char c : text) {
    if (col_ > screen_columns) break;
    cells_[index(col_, row_)] = Cell{static_cast<uint8_t>(c), fg_, bg_};
    ++col_;
  }
}

void Screen::clear_to_end_of_line() {
  for (int c = col_; c <= screen_columns; ++c) cells_[index(c, row_)] = Cell{' ', fg_, bg_};
}

std::string Screen::row_text(int row) const {
  std::string s;
  for (int c = 1; c <= screen_columns; ++c) s.push_back(static_cast<char>(at(c, row).ch));
  return s;
}

void Screen::blank_in_place(int column, int row, int length) {
  if (row < 1 || row > screen_rows) return;
  for (int c = std::max(column, 1); c < column + length && c <= screen_columns; ++c)
    cells_[index(c, row)].ch = ' ';
}

}  // namespace kastero
