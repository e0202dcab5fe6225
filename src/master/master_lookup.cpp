/*
 * Finds an account's record by scanning the master file, and reads the last whole record directly
 * by its offset. Both decode into the caller's object and report a failed read separately from a
 * missing record.
 */
#include "master/master_lookup.hpp"

#include "files/open_file.hpp"
#include "files/record_scanner.hpp"

namespace kastero {

Lookup find_account(int32_t account, AccountMaster& into, int32_t* position) {
  RecordScanner scan(master_file_name, AccountMaster::record_size);
  int32_t count = 0;
  while (const unsigned char* record = scan.next()) {
    ++count;
    // Every record passed on the way is decoded here too, so after a miss `into` holds the last
    // record scanned, not its old contents.
    into.decode(record);
    if (into.account_no == account) {
      if (position != nullptr) *position = count;
      return Lookup::found;
    }
  }
  return scan.failed() ? Lookup::unreadable : Lookup::absent;
}

std::optional<int32_t> checked_last_account_number(AccountMaster& into) {
  FileSystem& fs = file_system();
  OpenFile file(master_file_name, OpenMode::read);
  if (file.missing()) return 0;
  if (!file.ok()) return std::nullopt;
  const std::int64_t length = fs.size(file.handle());
  if (length < 0) return std::nullopt;
  const std::uint64_t records = static_cast<std::uint64_t>(length) / AccountMaster::record_size;
  if (records == 0) return 0;
  if (!fs.seek(file.handle(), (records - 1) * AccountMaster::record_size)) return std::nullopt;
  unsigned char record[AccountMaster::record_size];
  std::size_t got = 0;
  // A read may deliver fewer bytes than asked, so the loop goes on from `got`. An end of file or
  // an error before 100 bytes gives no number instead of a half-filled record.
  while (got < sizeof record) {
    const std::ptrdiff_t n = fs.read(file.handle(), record + got, sizeof record - got);
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  into.decode(record);
  return into.account_no;
}

}  // namespace kastero
