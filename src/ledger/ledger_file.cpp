#include "ledger/ledger_file.hpp"

#include "files/data_lock.hpp"
#include "files/file_system.hpp"
#include "files/open_file.hpp"
#include "files/record_append.hpp"
#include "files/record_removal.hpp"
#include "files/record_scanner.hpp"

namespace kastero {

Lookup find_first_entry(int32_t account, LedgerEntry& into, uint64_t* index) {
  RecordScanner scan(ledger_file_name, LedgerEntry::size);
  if (const unsigned char* record = scan.next_of_account(account)) {
    into = decode_entry(record);
    if (index != nullptr) *index = scan.records_handed_out() - 1;
    return Lookup::found;
  }
  return scan.failed() ? Lookup::unreadable : Lookup::absent;
}

Lookup entry_at(uint64_t index, LedgerEntry& into) {
  FileSystem& fs = file_system();
  OpenFile file(ledger_file_name, OpenMode::read);
  if (file.missing()) return Lookup::absent;
  if (!file.ok()) return Lookup::unreadable;
  unsigned char record[LedgerEntry::size];
  Filled got;
  {
    const SharedDataLock between_saves;
    if (between_saves.given_up() || !fs.seek(file.handle(), index * LedgerEntry::size))
      return Lookup::unreadable;
    got = read_until_full(file.handle(), record, sizeof record);
  }
  if (got.failed) return Lookup::unreadable;
  if (got.bytes < sizeof record) return Lookup::absent;
  into = decode_entry(record);
  return Lookup::found;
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
