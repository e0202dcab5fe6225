#pragma once
// The operations on KASTERO.DAT. A missing ledger has no entries; one that
// exists but cannot be read is unreadable, never taken as empty. Every
// change is on stable storage before it returns and says whether it was made.

#include <cstdint>
#include <functional>

#include "files/lookup.hpp"
#include "ledger/ledger_entry.hpp"

namespace kastero {

// The account's first entry in file order: its opening entry; `index`
// gets its place in the file, from 0.
Lookup find_first_entry(int32_t account, LedgerEntry& into, uint64_t* index = nullptr);

// The entry at `index` (from 0); absent past the last whole entry.
Lookup entry_at(uint64_t index, LedgerEntry& into);

// The account's entries in file order; false when the file could not be
// read to its end (what was visited before that stands).
bool each_entry_of(int32_t account, const std::function<void(const LedgerEntry&)>& visit);

// Every entry in file order; false when the file could not be read to its end.
bool each_entry(const std::function<void(const LedgerEntry&)>& visit);

[[nodiscard]] bool append_entry(const LedgerEntry& entry);
// Every entry of the account, through temp.dat and a rename.
[[nodiscard]] bool remove_entries(int32_t account);

}  // namespace kastero
