#include "console/console.hpp"
#include "ledger/ledger_entry.hpp"

namespace kastero {

void LedgerEntry::erase_row(int32_t column, int32_t row) {
  Console& con = console();
  // A tab and six blanks from every column: the tail past the edge is cut,
  // so the row is blank to the right edge and nothing spills into the next.
  for (int32_t k = column; k <= 78; ++k) {
    con.move_to(k, row);
    con.plain_write("\t      ");
  }
}

}  // namespace kastero
