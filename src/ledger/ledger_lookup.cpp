/*
 * Finds an account's first ledger entry by decoding each record into the caller's object, which
 * without a match keeps the last one read.
 */
#include "ledger/ledger_lookup.hpp"

#include "files/record_scanner.hpp"

namespace kastero {

Lookup find_first_entry(int32_t account, LedgerEntry& into) {
  RecordScanner scan(ledger_file_name, LedgerEntry::record_size);
  while (const unsigned char* record = scan.next()) {
    into.decode(record);
    if (into.account_no == account) return Lookup::found;
  }
  return scan.failed() ? Lookup::unreadable : Lookup::absent;
}

}  // namespace kastero
