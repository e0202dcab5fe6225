/*
 * Forwards a ledger entry's row erasing to the namespace's free function.
 */
#include "console/fixed_sequences.hpp"
#include "ledger/ledger_entry.hpp"

namespace kastero {

void LedgerEntry::erase_row(int32_t column, int32_t row) {
  // Unqualified, the name would find this member and recurse endlessly.
  kastero::erase_row(column, row);
}

}  // namespace kastero
