#include "ledger/ledger_file.hpp"

#include "files/record_append.hpp"
#include "files/record_removal.hpp"
#include "files/record_scanner.hpp"

namespace kastero {

Lookup find_first_entry(int32_t account, LedgerEntry& into) {
  RecordScanner scan(ledger_file_name, LedgerEntry::size);
  if (const unsigned char* record = scan.next_of_account(account)) {
    into = decode_entry(record);
    return Lookup::found;
  }
  return scan.failed() ? Lookup::unreadable : Lookup::absent;
}

bool each_entry_of(int32_t account, const std::function<void(const LedgerEntry&)>& visit) {
  // Open across whatever the visitor waits for: one pass over the file.
  RecordScanner scan(ledger_file_name, LedgerEntry::size);
  while (const unsigned char* record = scan.next_of_account(account)) visit(decode_entry(record));
  return !scan.failed();
}

bool each_entry(const std::function<void(const LedgerEntry&)>& visit) {
  RecordScanner scan(ledger_file_name, LedgerEntry::size);
  while (const unsigned char* record = scan.next()) visit(decode_entry(record));
  return !scan.failed();
}

bool append_entry(const LedgerEntry& entry) {
  unsigned char bytes[LedgerEntry::size];
  encode(entry, bytes);
  return append_whole_record(ledger_file_name, bytes, sizeof bytes);
}

bool remove_entries(int32_t account) {
  return remove_account_records(ledger_file_name, LedgerEntry::size, account);
}

}  // namespace kastero
