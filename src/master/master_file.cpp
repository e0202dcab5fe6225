/*
 * Reads a folder's master file as a row of fixed-size records and removes an account's records
 * from it. Searches and visits go front to back through a RecordScanner, while the two direct
 * reads work out a byte offset and open the file themselves. A place reported by
 * find_master_record can later be given to master_record_at, which checks the account number again
 * before it trusts the place.
 */
#include "master/master_file.hpp"

#include <limits>

#include "files/data_lock.hpp"
#include "files/little_endian.hpp"
#include "files/open_file.hpp"
#include "files/record_removal.hpp"
#include "files/record_scanner.hpp"

namespace kastero {

Lookup find_master_record(const Folder& folder, int32_t account, AccountRecord& into,
                          int32_t* position) {
  RecordScanner scan(folder, master_file_name, AccountRecord::size);
  int32_t count = 0;
  while (const unsigned char* record = scan.next()) {
    // A place past the largest int32 cannot be named to a save (about
    // 200 GB of master file): such a book is not one this program serves.
    if (count == std::numeric_limits<int32_t>::max()) return Lookup::unreadable;
    ++count;
    // The number is compared in the raw bytes, so only a match is decoded and `into` stays
    // untouched on a miss.
    if (record_account(record) == account) {
      into = decode_account(record);
      if (position != nullptr) *position = count;
      return Lookup::found;
    }
  }
  // next() ends the loop with null at the end of the file and after a failed read alike; failed()
  // tells which it was.
  return scan.failed() ? Lookup::unreadable : Lookup::absent;
}

Lookup master_record_at(const Folder& folder, int32_t position, int32_t account,
                        AccountRecord& into) {
  if (position < 1) return Lookup::absent;
  OpenFile file(folder, master_file_name, OpenMode::read);
  if (file.missing()) return Lookup::absent;
  if (!file.ok()) return Lookup::unreadable;
  unsigned char record[AccountRecord::size];
  // The lock lives only as long as this lambda: it covers the seek and the read, and is released
  // before the bytes are judged.
  const Filled got = [&] {
    const SharedDataLock between_saves(folder);
    // A lock not obtained counts as a failed read, not as an absent account. Position 3 seeks to 2
    // * 100 = 200; the cast comes before the product so that it is formed in 64 bits.
    if (between_saves.given_up() ||
        !file.seek(static_cast<uint64_t>(position - 1) * AccountRecord::size))
      return Filled{.bytes = 0, .failed = true};
    return file.read_until_full(record, sizeof record);
  }();
  if (got.failed) return Lookup::unreadable;
  // A short read means the place lies past the last whole record; another number means the account
  // is no longer there.
  if (got.bytes < sizeof record || record_account(record) != account) return Lookup::absent;
  into = decode_account(record);
  return Lookup::found;
}

std::optional<int32_t> last_account_number(const Folder& folder) {
  OpenFile file(folder, master_file_name, OpenMode::read);
  if (file.missing()) return 0;
  if (!file.ok()) return std::nullopt;
  const std::int64_t length = file.size();
  if (length < 0) return std::nullopt;
  // The division drops an incomplete tail: 250 bytes give 2 records, and the last one is read at
  // offset 100.
  const std::uint64_t records = static_cast<std::uint64_t>(length) / AccountRecord::size;
  if (records == 0) return 0;
  unsigned char record[AccountRecord::size];
  if (!file.seek((records - 1) * AccountRecord::size) || !file.read_exactly(record, sizeof record))
    return std::nullopt;
  return record_account(record);
}

bool each_master_record(const Folder& folder,
                        const std::function<void(const AccountRecord&)>& visit) {
  RecordScanner scan(folder, master_file_name, AccountRecord::size);
  while (const unsigned char* record = scan.next()) visit(decode_account(record));
  return !scan.failed();
}

bool remove_master_records(const Folder& folder, int32_t account) {
  return remove_account_records(folder, master_file_name, AccountRecord::size, account);
}

}  // namespace kastero
