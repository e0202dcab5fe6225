#pragma once
#include <cstdint>
#include <optional>

#include "files/lookup.hpp"
#include "ledger/ledger_entry.hpp"

namespace kastero {

// The account's first entry in file order, decoded into `into`. A missing
// ledger has no entries; one that exists but cannot be read is unreadable.
Lookup find_first_entry(int32_t account, LedgerEntry& into);

// The interest due today, or nothing when the ledger exists but cannot be
// read: a failed read must not pass for an account without interest.
std::optional<float> checked_interest_due(LedgerEntry& entry, int32_t account, float last_balance);

}  // namespace kastero
