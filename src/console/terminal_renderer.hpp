#pragma once
// Works out the bytes that bring a terminal from what it shows to what the
// screen model holds. No I/O: the session writes the result in one go.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.hpp"

namespace kastero {

// How CP437 pictures reach the terminal.
enum class Charset {
  utf8,          // as UTF-8
  dec_graphics,  // ASCII, with DEC special graphics for the line characters
};

// A terminal's size in character cells.
struct TerminalSize {
  int columns = 0;
  int rows = 0;
};

// Whether the whole screen shows on a terminal of this size, anchored at its
// top left. A size that could not be read is taken to be large enough:
// output that is no terminal shows everything.
bool screen_fits(std::optional<TerminalSize> size);

// What a terminal too small for the screen shows instead: blank, with a
// line that says so at its top left, broken between words where the
// terminal is narrower still. Nothing scrolls, so the next paint starts from
// a known place; it must be a full one.
std::string too_small_notice(TerminalSize size);

class TerminalRenderer {
 public:
  explicit TerminalRenderer(Charset charset);

  // Appends to out what the terminal needs to show the model: changed
  // cells only, the cursor at the model's cursor, and the model's pending
  // bells (taken from it). Nothing at all when nothing changed.
  void render(Screen& model, std::string& out);

  // Forget what the terminal shows (start, resize, after a suspend): the
  // next render clears and paints everything.
  void invalidate();

  // Leaves the terminal as a shell expects it: default colours, the ASCII
  // set, cursor shown, screen blank, cursor home.
  static constexpr std::string_view restore_sequence = "\x1b[0m\x1b(B\x1b[?25h\x1b[H\x1b[2J";

  // What the terminal shows, as far as the renderer knows.
  const Cell& shown(int column, int row) const {
    return shown_[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)];
  }

 private:
  using Grid = std::array<Cell, screen_columns * screen_rows>;

  bool worth_clearing(const Screen& model, int16_t& background) const;
  void clear_all(int16_t background, std::string& out);
  void render_row(const Screen& model, int row, std::string& out);
  bool erase_rest_of_row(const Screen& model, int column, int row, std::string& out);
  void put_cell(const Cell& cell, std::string& out);
  void set_colours(int16_t fg, int16_t bg, bool fg_matters, std::string& out);
  void move_cursor(int column, int row, std::string& out);
  std::size_t move_cost(int column, int row) const;
  // The bytes that rewrite an unchanged stretch of this row in the current
  // colours, or 0 when that would change how it looks.
  std::size_t rewrite_cost(int from_column, int to_column, int row) const;
  void select_dec(bool on, std::string& out);
  Cell& shown_at(int column, int row) {
    return shown_[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)];
  }

  Charset charset_;
  Grid shown_{};
  bool contents_known_ = false;
  int col_ = 1;
  int row_ = 1;
  bool cursor_known_ = false;  // also false in the pending wrap after column 80
  int16_t fg_ = default_colour;
  int16_t bg_ = default_colour;
  bool colours_known_ = false;
  bool dec_ = false;  // G0 holds DEC special graphics
};

}  // namespace kastero
