#include "svg_picture.hpp"

#include <array>

#include "text/cp437.hpp"

namespace kastero::pictures {

namespace {

// In the screens' (CGA) numbering: 0 black, 1 blue, 2 green, 3 cyan, 4 red,
// 5 magenta, 6 brown, 7 light grey, and 8..15 their bright forms. The
// renderer sends these as ANSI colours 30..37 and 90..97 in that order.
constexpr std::array<const char*, 16> palette = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};
constexpr const char* own_text = "#AAAAAA";
constexpr const char* own_background = "#000000";

void escape_into(std::string& out, char32_t code_point) {
  switch (code_point) {
    case U'&':
      out += "&amp;";
      break;
    case U'<':
      out += "&lt;";
      break;
    case U'>':
      out += "&gt;";
      break;
    default:
      out += utf8_of(code_point);
  }
}

void number_into(std::string& out, int n) {
  out += std::to_string(n);
}

// One rect per run of cells on a background other than the page's.
void backgrounds_into(std::string& out, const Screen& screen) {
  for (int row = 1; row <= screen_rows; ++row) {
    int col = 1;
    while (col <= screen_columns) {
      const std::string fill = background_colour(screen.at(col, row).bg);
      int end = col + 1;
      while (end <= screen_columns && background_colour(screen.at(end, row).bg) == fill) ++end;
      if (fill != own_background) {
        out += "<rect x=\"";
        number_into(out, (col - 1) * cell_width);
        out += "\" y=\"";
        number_into(out, (row - 1) * cell_height);
        out += "\" width=\"";
        number_into(out, (end - col) * cell_width);
        out += "\" height=\"";
        number_into(out, cell_height);
        out += "\" fill=\"";
        out += fill;
        out += "\"/>\n";
      }
      col = end;
    }
  }
}

// One text per run of non-blank cells in one colour, each glyph a tspan
// at its own cell: no font can move it off its cell, and viewers that take
// a single x per element place it too.
void texts_into(std::string& out, const Screen& screen) {
  // The baseline sits four fifths down the cell, as a font's ascent is of
  // its line; descent and ascent together fill the cell.
  const int baseline = cell_height * 4 / 5;
  for (int row = 1; row <= screen_rows; ++row) {
    int col = 1;
    while (col <= screen_columns) {
      const Cell& first = screen.at(col, row);
      if (cp437_to_unicode(first.ch) == U' ') {
        ++col;
        continue;
      }
      const std::string fill = text_colour(first.fg);
      int end = col + 1;
      while (end <= screen_columns && cp437_to_unicode(screen.at(end, row).ch) != U' ' &&
             text_colour(screen.at(end, row).fg) == fill)
        ++end;
      out += "<text y=\"";
      number_into(out, (row - 1) * cell_height + baseline);
      out += "\" fill=\"";
      out += fill;
      out += "\">";
      for (int c = col; c < end; ++c) {
        out += "<tspan x=\"";
        number_into(out, (c - 1) * cell_width);
        out += "\">";
        escape_into(out, cp437_to_unicode(screen.at(c, row).ch));
        out += "</tspan>";
      }
      out += "</text>\n";
      col = end;
    }
  }
}

// The cursor as a terminal shows it: a bar at the foot of its cell, in the
// colour of what stands there.
void cursor_into(std::string& out, const Screen& screen) {
  const int col = screen.cursor_column() < screen_columns ? screen.cursor_column() : screen_columns;
  const int row = screen.cursor_row();
  if (col < 1 || row < 1 || row > screen_rows) return;
  out += "<rect x=\"";
  number_into(out, (col - 1) * cell_width);
  out += "\" y=\"";
  number_into(out, row * cell_height - 3);
  out += "\" width=\"";
  number_into(out, cell_width);
  out += "\" height=\"2\" fill=\"";
  out += text_colour(screen.at(col, row).fg);
  out += "\"/>\n";
}

}  // namespace

std::string text_colour(int16_t fg) {
  return fg == default_colour ? own_text : palette[static_cast<std::size_t>(fg & 0x0F)];
}

std::string background_colour(int16_t bg) {
  return bg == default_colour ? own_background : palette[static_cast<std::size_t>(bg & 0x07)];
}

std::string svg_of(const Screen& screen, std::string_view title) {
  const int width = screen_columns * cell_width;
  const int height = screen_rows * cell_height;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  number_into(out, width);
  out += "\" height=\"";
  number_into(out, height);
  out += "\" viewBox=\"0 0 ";
  number_into(out, width);
  out += ' ';
  number_into(out, height);
  // A size at which a common monospace font fills the cell from descent to
  // ascent and advances about one cell.
  out +=
      "\" font-family=\"'DejaVu Sans Mono', 'Liberation Mono', Consolas, monospace\""
      " font-size=\"17.2\">\n<title>";
  for (char ch : title) {
    // Any byte of a UTF-8 title stands for itself but these three.
    if (ch == '&' || ch == '<' || ch == '>') {
      escape_into(out, static_cast<char32_t>(ch));
    } else {
      out += ch;
    }
  }
  out += "</title>\n<rect width=\"";
  number_into(out, width);
  out += "\" height=\"";
  number_into(out, height);
  out += "\" fill=\"";
  out += own_background;
  out += "\"/>\n<g shape-rendering=\"crispEdges\">\n";
  backgrounds_into(out, screen);
  cursor_into(out, screen);
  out += "</g>\n<g>\n";
  texts_into(out, screen);
  out += "</g>\n</svg>\n";
  return out;
}

}  // namespace kastero::pictures
