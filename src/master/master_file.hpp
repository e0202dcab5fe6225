#pragma once
// The operations on a folder's INITIAL.DAT. Every read tells a file that
// exists but cannot be read from an empty one. The file is only ever
// changed by a save (book/save_journal.hpp), or by a removal of an
// account's records, which is on stable storage before it returns and says
// whether it was made.

#include <cstdint>
#include <functional>
#include <optional>

#include "files/folder.hpp"
#include "files/lookup.hpp"
#include "master/account_record.hpp"

namespace kastero {

// The account's first record; `position` gets its 1-based place in the file.
Lookup find_master_record(const Folder& folder, int32_t account, AccountRecord& into,
                          int32_t* position = nullptr);

// The account's record at its 1-based place `position`, if that is where
// it is: a read of one record instead of a scan.
Lookup master_record_at(const Folder& folder, int32_t position, int32_t account,
                        AccountRecord& into);

// The number of the last whole record, 0 for none; nothing when the file
// exists but cannot be read.
std::optional<int32_t> last_account_number(const Folder& folder);

// Every whole record in file order; false when the file could not be read
// to its end (what was visited before that stands).
bool each_master_record(const Folder& folder,
                        const std::function<void(const AccountRecord&)>& visit);

// Every record of the account, through temp.dat and a rename.
[[nodiscard]] bool remove_master_records(const Folder& folder, int32_t account);

}  // namespace kastero
