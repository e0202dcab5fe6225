#pragma once
// Writes of single records straight into a folder's data files, without
// the save journal, the data lock or the audit trail: fixtures for tests,
// benchmarks and fuzz targets, never a counter's save. Each is on stable
// storage before it returns and says whether it was made. Header-only, as
// the benchmarks and fuzz targets take the doubles.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/folder.hpp"
#include "files/fragments.hpp"
#include "files/open_file.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"

namespace kastero {

// Adds one record at the end of the folder's file `name`, creating it if
// missing. A trailing fragment (the remains of a torn write) is kept in
// the side file and cut first, so the new record lands on a record
// boundary and is read back as written. False, with the file's whole
// records as they were, when the record could not be added.
[[nodiscard]] inline bool append_whole_record(const Folder& folder, std::string_view name,
                                              const unsigned char* record,
                                              std::size_t record_size) {
  OpenFile file(folder, name, OpenMode::append);
  if (!file.ok()) return false;
  std::int64_t length = file.size();
  if (length < 0) return false;
  // A file this call may have created needs its name on disk before its
  // data is worth anything.
  if (length == 0 && !folder.sync()) return false;
  std::uint64_t whole =
      static_cast<std::uint64_t>(length) - static_cast<std::uint64_t>(length) % record_size;
  if (whole != static_cast<std::uint64_t>(length) &&
      (!keep_trailing_fragment(folder, name, record_size) || !file.truncate(whole)))
    return false;
  if (!file.write(record, record_size) || !file.sync()) {
    // Take back whatever part of the record got in, so no fragment is left.
    if (file.truncate(whole)) (void)file.sync();
    return false;
  }
  // Once synced the record is in; a failing close cannot take it back.
  file.close();
  return true;
}

// Replaces record number index (from 0) of an existing file with
// new_record, in place. On failure it writes old_record back, so the
// record is the old one whole, and gives false.
[[nodiscard]] inline bool rewrite_whole_record(const Folder& folder, std::string_view name,
                                               std::uint64_t index, const unsigned char* new_record,
                                               const unsigned char* old_record,
                                               std::size_t record_size) {
  OpenFile file(folder, name, OpenMode::update);
  if (!file.ok()) return false;
  std::uint64_t offset = index * record_size;
  if (!file.seek(offset)) return false;
  if (!file.write(new_record, record_size) || !file.sync()) {
    if (file.seek(offset) && file.write(old_record, record_size)) (void)file.sync();
    return false;
  }
  // Once synced the record is in; a failing close cannot take it back.
  file.close();
  return true;
}

[[nodiscard]] inline bool append_master_record(const Folder& folder, const AccountRecord& record) {
  unsigned char bytes[AccountRecord::size];
  encode(record, bytes);
  return append_whole_record(folder, master_file_name, bytes, sizeof bytes);
}

// Record number `position` (1-based) becomes `now`; on failure it is
// `before` again, whole.
[[nodiscard]] inline bool rewrite_master_record(const Folder& folder, int32_t position,
                                                const AccountRecord& now,
                                                const AccountRecord& before) {
  if (position < 1) return false;
  unsigned char new_bytes[AccountRecord::size];
  unsigned char old_bytes[AccountRecord::size];
  encode(now, new_bytes);
  encode(before, old_bytes);
  return rewrite_whole_record(folder, master_file_name, static_cast<std::uint64_t>(position - 1),
                              new_bytes, old_bytes, AccountRecord::size);
}

[[nodiscard]] inline bool append_ledger_entry(const Folder& folder, const LedgerEntry& entry) {
  unsigned char bytes[LedgerEntry::size];
  encode(entry, bytes);
  return append_whole_record(folder, ledger_file_name, bytes, sizeof bytes);
}

}  // namespace kastero
