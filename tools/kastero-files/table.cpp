/*
 * Lays out rows of text in columns as wide as their widest cell. Writing takes two passes: the
 * first measures the heading and every row, the second pads and prints them, so nothing is printed
 * before the last row has been seen.
 */
#include "table.hpp"

#include <algorithm>

#include "text_encoding.hpp"

namespace kastero::back_office {

namespace {

void write_row(std::ostream& out, const std::vector<Column>& columns,
               const std::vector<std::size_t>& widths, const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string& cell = i < cells.size() ? cells[i] : std::string();
    // Each width is at least that of the cell, since write measured the same cells; a smaller one
    // would wrap the unsigned difference round to a huge count.
    const std::string pad(widths[i] - display_width(cell), ' ');
    if (i > 0) line += "  ";
    line += columns[i].right_aligned ? pad + cell : cell + pad;
  }
  // No blanks at the end of a line.
  line.erase(line.find_last_not_of(' ') + 1);
  out << line << '\n';
}

}  // namespace

void Table::write(std::ostream& out) const {
  std::vector<std::size_t> widths;
  std::vector<std::string> headings;
  for (const Column& c : columns_) {
    widths.push_back(display_width(c.heading));
    headings.push_back(c.heading);
  }
  for (const auto& row : rows_)
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], display_width(row[i]));
  write_row(out, columns_, widths, headings);
  std::vector<std::string> rule;
  for (std::size_t w : widths) rule.push_back(std::string(w, '-'));
  write_row(out, columns_, widths, rule);
  auto next_rule = rules_.begin();
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    // Two rules added in a row are both drawn; one added after the last row never is.
    for (; next_rule != rules_.end() && *next_rule == r; ++next_rule)
      write_row(out, columns_, widths, rule);
    write_row(out, columns_, widths, rows_[r]);
  }
}

}  // namespace kastero::back_office
