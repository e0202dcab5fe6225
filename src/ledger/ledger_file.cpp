/*
 * Reads the ledger by scan or by position and removes an account's entries. The scans stop at the
 * end of the file or at a failure, and each asks the scanner afterwards which of the two it was.
 * The lookup by position goes straight to its record, under a shared lock of its own.
 */
#include "ledger/ledger_file.hpp"

#include "files/data_lock.hpp"
#include "files/open_file.hpp"
#include "files/record_removal.hpp"
#include "files/record_scanner.hpp"

namespace kastero {

Lookup find_first_entry(const Folder& folder, int32_t account, LedgerEntry& into, uint64_t* index) {
  RecordScanner scan(folder, ledger_file_name, LedgerEntry::size);
  if (const unsigned char* record = scan.next_of_account(account)) {
    into = decode_entry(record);
    // The count already includes the record just returned, hence the minus one: the third record
    // of the file has index 2.
    if (index != nullptr) *index = scan.records_handed_out() - 1;
    return Lookup::found;
  }
  return scan.failed() ? Lookup::unreadable : Lookup::absent;
}

Lookup ledger_entry_at(const Folder& folder, uint64_t index, LedgerEntry& into) {
  OpenFile file(folder, ledger_file_name, OpenMode::read);
  if (file.missing()) return Lookup::absent;
  if (!file.ok()) return Lookup::unreadable;
  unsigned char record[LedgerEntry::size];
  Filled got;
  {
    // Held for the seek and the read alone; the block ends before the result is judged. A lock
    // that was given up counts as unreadable, since nothing is then known about the entry.
    const SharedDataLock between_saves(folder);
    if (between_saves.given_up() || !file.seek(index * LedgerEntry::size))
      return Lookup::unreadable;
    got = file.read_until_full(record, sizeof record);
  }
  if (got.failed) return Lookup::unreadable;
  // A partial record at the end is no entry: in a file of 100 bytes index 2 starts at 88 and gets
  // 12 bytes, so it is absent. `into` is left alone unless a whole record came.
  if (got.bytes < sizeof record) return Lookup::absent;
  into = decode_entry(record);
  return Lookup::found;
}

bool each_ledger_entry_of(const Folder& folder, int32_t account,
                          const std::function<void(const LedgerEntry&)>& visit) {
  // Open across whatever the visitor waits for: one pass over the file.
  RecordScanner scan(folder, ledger_file_name, LedgerEntry::size);
  while (const unsigned char* record = scan.next_of_account(account)) visit(decode_entry(record));
  return !scan.failed();
}

bool each_ledger_entry(const Folder& folder, const std::function<void(const LedgerEntry&)>& visit) {
  RecordScanner scan(folder, ledger_file_name, LedgerEntry::size);
  while (const unsigned char* record = scan.next()) visit(decode_entry(record));
  return !scan.failed();
}

bool remove_ledger_entries(const Folder& folder, int32_t account) {
  return remove_account_records(folder, ledger_file_name, LedgerEntry::size, account);
}

}  // namespace kastero
