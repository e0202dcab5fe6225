#include "console/terminal_renderer.hpp"

#include <algorithm>

#include "text/cp437.hpp"

namespace kastero {

namespace {

// The text palette is in CGA order; ANSI numbers the same colours otherwise.
constexpr int ansi_of_cga[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Bytes 0x5F..0x7E are the ones DEC special graphics redraws; the rest of
// ASCII looks the same in either set.
bool needs_ascii_set(char ch) {
  return ch >= 0x5F && ch <= 0x7E;
}

bool blinks(int16_t fg) {
  return fg != default_colour && (fg & 0x80) != 0;
}

int palette_index(int16_t fg) {
  return fg == default_colour ? -1 : fg & 0x0F;
}

void append_number(std::string& out, int n) {
  out += std::to_string(n);
}

std::string cup(int column, int row) {
  std::string s = "\x1b[";
  if (row != 1 || column != 1) append_number(s, row);
  if (column != 1) {
    s += ';';
    append_number(s, column);
  }
  s += 'H';
  return s;
}

// A relative step of n cells: nothing, ESC [ x for one, ESC [ n x beyond.
void step(std::string& s, int n, char forward, char backward) {
  if (n == 0) return;
  s += "\x1b[";
  if (n != 1 && n != -1) append_number(s, n < 0 ? -n : n);
  s += n > 0 ? forward : backward;
}

// Past this size an update is large enough that the cursor racing over the
// screen would show; hiding it costs 12 bytes.
constexpr std::size_t hide_cursor_above = 256;

}  // namespace

bool screen_fits(std::optional<TerminalSize> size) {
  return !size || (size->columns >= screen_columns && size->rows >= screen_rows);
}

std::string too_small_notice(TerminalSize size) {
  const std::string text = "KASTERO NEEDS " + std::to_string(screen_columns) + "x" +
                           std::to_string(screen_rows) + ": THIS TERMINAL IS " +
                           std::to_string(size.columns) + "x" + std::to_string(size.rows);
  std::string out(TerminalRenderer::restore_sequence);
  const auto width = static_cast<std::size_t>(std::max(size.columns, 1));
  int rows_left = std::max(size.rows, 1);
  std::size_t line = 0;  // cells on the current row
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    // A word wider than the terminal is cut rather than wrapped by it.
    const std::size_t length = std::min(end - start, width);
    if (line > 0 && line + 1 + length > width) {
      // Never a line feed on the last row: the terminal would scroll.
      if (--rows_left == 0) break;
      out += "\r\n";
      line = 0;
    }
    if (line > 0) {
      out += ' ';
      ++line;
    }
    out.append(text, start, length);
    line += length;
    start = end + 1;
  }
  return out;
}

TerminalRenderer::TerminalRenderer(Charset charset) : charset_(charset) {
  invalidate();
}

void TerminalRenderer::invalidate() {
  contents_known_ = false;
  cursor_known_ = false;
  colours_known_ = false;
  // The set is left as a shell expects it after every render and restore.
}

void TerminalRenderer::render(Screen& model, std::string& out) {
  std::string body;
  int16_t background = default_colour;
  if (worth_clearing(model, background)) clear_all(background, body);
  for (int row = 1; row <= screen_rows; ++row) render_row(model, row, body);
  // Never leave the line set selected: a shell would inherit it.
  select_dec(false, body);

  const bool large = body.size() > hide_cursor_above;
  if (large) out += "\x1b[?25l";
  out += body;
  move_cursor(std::min(model.cursor_column(), screen_columns), model.cursor_row(), out);
  if (large) out += "\x1b[?25h";
  out.append(static_cast<std::size_t>(model.take_bells()), '\a');
}

bool TerminalRenderer::worth_clearing(const Screen& model, int16_t& background) const {
  // Blanks per background: default, then 0..7.
  std::array<int, 9> blanks{};
  for (int row = 1; row <= screen_rows; ++row) {
    for (int col = 1; col <= screen_columns; ++col) {
      const Cell& c = model.at(col, row);
      if (c.ch == ' ') ++blanks[static_cast<std::size_t>(c.bg + 1)];
    }
  }
  const auto most = std::max_element(blanks.begin(), blanks.end());
  background = static_cast<int16_t>(most - blanks.begin() - 1);
  if (!contents_known_) return true;

  const int left_after_clear = screen_columns * screen_rows - *most;
  int changed = 0;
  for (int row = 1; row <= screen_rows; ++row) {
    for (int col = 1; col <= screen_columns; ++col) {
      if (!shown(col, row).looks_like(model.at(col, row))) ++changed;
    }
  }
  // The erase and its colour cost about as much as eight cells.
  return left_after_clear + 8 < changed;
}

void TerminalRenderer::clear_all(int16_t background, std::string& out) {
  set_colours(fg_, background, false, out);
  out += "\x1b[2J";
  shown_.fill(Cell{' ', fg_, background});
  contents_known_ = true;
  // Some terminals home the cursor on an erase, others do not.
  cursor_known_ = false;
}

void TerminalRenderer::render_row(const Screen& model, int row, std::string& out) {
  for (int col = 1; col <= screen_columns; ++col) {
    const Cell& want = model.at(col, row);
    if (shown(col, row).looks_like(want)) continue;
    if (erase_rest_of_row(model, col, row, out)) return;
    if (cursor_known_ && row_ == row && col > col_) {
      // Writing over a short unchanged stretch can beat a cursor move.
      const std::size_t rewrite = rewrite_cost(col_, col - 1, row);
      if (rewrite > 0 && rewrite <= move_cost(col, row)) {
        while (col_ < col) put_cell(Cell(shown(col_, row)), out);
      }
    }
    move_cursor(col, row, out);
    put_cell(want, out);
  }
}

bool TerminalRenderer::erase_rest_of_row(const Screen& model, int column, int row,
                                         std::string& out) {
  const int16_t bg = model.at(column, row).bg;
  for (int col = column; col <= screen_columns; ++col) {
    const Cell& c = model.at(col, row);
    if (c.ch != ' ' || c.bg != bg) return false;
  }
  // What writing the changed blanks one by one would cost, short gaps
  // rewritten and long ones stepped over.
  std::size_t by_cells = 0;
  int gap = 0;
  for (int col = column; col <= screen_columns; ++col) {
    if (shown(col, row).looks_like(model.at(col, row))) {
      ++gap;
    } else {
      by_cells += 1 + static_cast<std::size_t>(std::min(gap, 4));
      gap = 0;
    }
  }
  if (by_cells <= 3) return false;
  move_cursor(column, row, out);
  set_colours(fg_, bg, false, out);
  out += "\x1b[K";
  for (int col = column; col <= screen_columns; ++col) shown_at(col, row) = Cell{' ', fg_, bg};
  return true;
}

void TerminalRenderer::put_cell(const Cell& cell, std::string& out) {
  // A blank shows no text colour, so it takes whatever is set.
  const bool blank = cell.ch == ' ';
  set_colours(cell.fg, cell.bg, !blank, out);
  if (charset_ == Charset::utf8) {
    out += utf8_of(cp437_to_unicode(cell.ch));
  } else {
    const NarrowGlyph g = cp437_to_narrow(cell.ch);
    if (g.dec_graphics) {
      select_dec(true, out);
    } else if (needs_ascii_set(g.ch)) {
      select_dec(false, out);
    }
    out += g.ch;
  }
  shown_at(col_, row_) = Cell{cell.ch, blank ? fg_ : cell.fg, cell.bg};
  if (++col_ > screen_columns) cursor_known_ = false;  // pending wrap: position unreliable
}

void TerminalRenderer::set_colours(int16_t fg, int16_t bg, bool fg_matters, std::string& out) {
  std::string params;
  auto add = [&params](int p) {
    if (!params.empty()) params += ';';
    append_number(params, p);
  };
  if (!colours_known_) {
    add(0);
    fg_ = default_colour;
    bg_ = default_colour;
    colours_known_ = true;
  }
  if (fg_matters && fg != fg_) {
    const int want = palette_index(fg);
    if (want != palette_index(fg_)) {
      add(want < 0 ? 39 : want < 8 ? 30 + ansi_of_cga[want] : 90 + ansi_of_cga[want - 8]);
    }
    if (blinks(fg) != blinks(fg_)) add(blinks(fg) ? 5 : 25);
    fg_ = fg;
  }
  if (bg != bg_) {
    add(bg == default_colour ? 49 : 40 + ansi_of_cga[bg & 7]);
    bg_ = bg;
  }
  if (!params.empty()) {
    out += "\x1b[";
    out += params;
    out += 'm';
  }
}

void TerminalRenderer::move_cursor(int column, int row, std::string& out) {
  if (cursor_known_ && col_ == column && row_ == row) return;
  std::string absolute = cup(column, row);
  if (cursor_known_) {
    std::string relative;
    step(relative, row - row_, 'B', 'A');
    step(relative, column - col_, 'C', 'D');
    if (relative.size() < absolute.size()) absolute = relative;
  }
  out += absolute;
  col_ = column;
  row_ = row;
  cursor_known_ = true;
}

std::size_t TerminalRenderer::move_cost(int column, int row) const {
  if (cursor_known_ && col_ == column && row_ == row) return 0;
  std::size_t best = cup(column, row).size();
  if (cursor_known_) {
    std::string relative;
    step(relative, row - row_, 'B', 'A');
    step(relative, column - col_, 'C', 'D');
    best = std::min(best, relative.size());
  }
  return best;
}

std::size_t TerminalRenderer::rewrite_cost(int from_column, int to_column, int row) const {
  if (!colours_known_) return 0;
  std::size_t cost = 0;
  for (int col = from_column; col <= to_column; ++col) {
    const Cell& s = shown(col, row);
    if (s.bg != bg_ || (s.ch != ' ' && s.fg != fg_)) return 0;
    if (charset_ == Charset::utf8) {
      cost += utf8_of(cp437_to_unicode(s.ch)).size();
    } else {
      const NarrowGlyph g = cp437_to_narrow(s.ch);
      if (g.dec_graphics ? !dec_ : (dec_ && needs_ascii_set(g.ch))) return 0;
      cost += 1;
    }
  }
  return cost;
}

void TerminalRenderer::select_dec(bool on, std::string& out) {
  if (dec_ == on) return;
  out += on ? "\x1b(0" : "\x1b(B";
  dec_ = on;
}

}  // namespace kastero
