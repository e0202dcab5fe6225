#pragma once
// A plain text table for the terminal: a heading row, a rule, the rows;
// columns two blanks apart, texts to the left, amounts to the right.

#include <ostream>
#include <string>
#include <vector>

namespace kastero::back_office {

struct Column {
  std::string heading;
  bool right_aligned = false;
};

class Table {
 public:
  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}
  // Cells in UTF-8; a row with fewer cells leaves the rest blank.
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  // A rule like the heading's before the next row, to part groups of rows.
  void add_rule() { rules_.push_back(rows_.size()); }
  void write(std::ostream& out) const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::size_t> rules_;  // before these rows, in order
};

}  // namespace kastero::back_office
