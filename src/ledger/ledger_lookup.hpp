#pragma once
#include <cstdint>

#include "ledger/ledger_entry.hpp"

namespace kastero {

enum class Lookup { found, absent, unreadable };

// The account's first entry in file order, decoded into `into`. A missing
// ledger has no entries; one that exists but cannot be read is unreadable.
Lookup find_first_entry(int32_t account, LedgerEntry& into);

}  // namespace kastero
