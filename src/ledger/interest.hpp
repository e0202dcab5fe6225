#pragma once
#include <cstdint>
#include <optional>

#include "files/folder.hpp"
#include "text/date.hpp"

namespace kastero {

// The interest due on `today` for the balance of an account: 2% for every
// whole 30 days since its first entry in the folder's KASTERO.DAT; 0 for an
// account without entries. Nothing when the ledger exists but cannot be
// read: a failed read must not pass for an account without interest.
std::optional<float> interest_on_ledger(const Folder& folder, int32_t account, float last_balance,
                                        Date today);

struct LedgerEntry;
// The same from the account's first entry, found already.
float interest_from(const LedgerEntry& first, float last_balance, Date today);

}  // namespace kastero
