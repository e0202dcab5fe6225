#pragma once
// The in-memory 80x25 console: what the operator should be seeing.
// Every console operation acts on this model; sinks bring a real terminal
// (or nothing, in tests) up to date with it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kastero {

inline constexpr int screen_columns = 80;
inline constexpr int screen_rows = 25;

// A colour before any was set: the terminal's own.
inline constexpr int16_t default_colour = -1;

struct Cell {
  uint8_t ch = ' ';
  int16_t fg = default_colour;  // text colour byte: low 4 bits palette, 128 blink
  int16_t bg = default_colour;  // background palette value 0..7

  // A blank shows no text colour, so two blanks on one background look alike.
  bool looks_like(const Cell& o) const {
    return ch == o.ch && bg == o.bg && (fg == o.fg || ch == ' ');
  }
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  Screen() { clear(); }

  void clear();                    // every cell blank in the current colours
  void move(int column, int row);  // 1-based
  void set_text_colour(int colour) { fg_ = static_cast<int16_t>(colour & 0xFF); }
  void set_background(int colour) { bg_ = static_cast<int16_t>(colour & 0x07); }
  // Writes bytes from the cursor: one cell each, BEL rings and takes no cell,
  // a tab shows blank; nothing past column 80 is shown and nothing wraps.
  void write(std::string_view text);
  void put(uint8_t ch);
  // Writes bytes as a file holds them, one cell each: a BEL or a tab read
  // from a record shows as its picture and never acts.
  void write_stored(std::string_view text);
  void clear_to_end_of_line();
  // Blanks `length` cells from (column, row) on, each in its own colours;
  // the cursor stays where it is.
  void blank_in_place(int column, int row, int length);

  const Cell& at(int column, int row) const { return cells_[index(column, row)]; }
  int cursor_column() const { return col_; }
  int cursor_row() const { return row_; }
  int text_colour() const { return fg_; }
  int background() const { return bg_; }

  // Bells rung since the sink last took them.
  int take_bells() {
    int b = bells_;
    bells_ = 0;
    return b;
  }
  int bells() const { return bells_; }

  // One row's characters, for tests and logs.
  std::string row_text(int row) const;

 private:
  static int index(int column, int row) { return (row - 1) * screen_columns + (column - 1); }

  std::array<Cell, screen_columns * screen_rows> cells_{};
  int col_ = 1;
  int row_ = 1;
  int16_t fg_ = default_colour;
  int16_t bg_ = default_colour;
  int bells_ = 0;
};

}  // namespace kastero
