#pragma once
// Reads of INITIAL.DAT that tell an unreadable file from an empty one, for
// the screens that must not act on a read that failed.

#include <cstdint>
#include <optional>

#include "files/lookup.hpp"
#include "master/account_master.hpp"

namespace kastero {

// The account's first record, decoded into `into`; `position` gets its
// 1-based place in the file.
Lookup find_account(int32_t account, AccountMaster& into, int32_t* position = nullptr);

// The number of the last whole record, 0 for none; nothing when the file
// exists but cannot be read.
std::optional<int32_t> checked_last_account_number(AccountMaster& into);

}  // namespace kastero
