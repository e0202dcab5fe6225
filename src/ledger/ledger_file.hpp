#pragma once
// The operations on a folder's KASTERO.DAT. A missing ledger has no
// entries; one that exists but cannot be read is unreadable, never taken
// as empty. The file is only ever changed by a save
// (book/save_journal.hpp), or by a removal of an account's entries, which
// is on stable storage before it returns and says whether it was made.

#include <cstdint>
#include <functional>

#include "files/folder.hpp"
#include "files/lookup.hpp"
#include "ledger/ledger_entry.hpp"

namespace kastero {

// The account's first entry in file order: its opening entry; `index`
// gets its place in the file, from 0.
Lookup find_first_entry(const Folder& folder, int32_t account, LedgerEntry& into,
                        uint64_t* index = nullptr);

// The entry at `index` (from 0); absent past the last whole entry.
Lookup ledger_entry_at(const Folder& folder, uint64_t index, LedgerEntry& into);

// The account's entries in file order; false when the file could not be
// read to its end (what was visited before that stands).
bool each_ledger_entry_of(const Folder& folder, int32_t account,
                          const std::function<void(const LedgerEntry&)>& visit);

// Every entry in file order; false when the file could not be read to its end.
bool each_ledger_entry(const Folder& folder, const std::function<void(const LedgerEntry&)>& visit);

// Every entry of the account, through temp.dat and a rename.
[[nodiscard]] bool remove_ledger_entries(const Folder& folder, int32_t account);

}  // namespace kastero
