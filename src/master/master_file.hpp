#pragma once
// The operations on INITIAL.DAT. Every read tells a file that exists but
// cannot be read from an empty one; every change is on stable storage
// before it returns and says whether it was made.

#include <cstdint>
#include <functional>
#include <optional>

#include "files/lookup.hpp"
#include "master/account_record.hpp"

namespace kastero {

// The account's first record; `position` gets its 1-based place in the file.
Lookup find_account(int32_t account, AccountRecord& into, int32_t* position = nullptr);

// The account's record at its 1-based place `position`, if that is where
// it is: a read of one record instead of a scan.
Lookup account_at(int32_t position, int32_t account, AccountRecord& into);

// The number of the last whole record, 0 for none; nothing when the file
// exists but cannot be read.
std::optional<int32_t> last_account_number();

// Every whole record in file order; false when the file could not be read
// to its end (what was visited before that stands).
bool each_account(const std::function<void(const AccountRecord&)>& visit);

[[nodiscard]] bool append_account(const AccountRecord& record);
// Record number `position` (1-based) becomes `now`; on failure it is
// `before` again, whole.
[[nodiscard]] bool rewrite_account(int32_t position, const AccountRecord& now,
                                   const AccountRecord& before);
// Every record of the account, through temp.dat and a rename.
[[nodiscard]] bool remove_account(int32_t account);

}  // namespace kastero
