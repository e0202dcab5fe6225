#pragma once
// What check keeps of each account of the master file while it reads the
// ledger, found by account number. Account numbers are nearly always dense
// (1 up to the last, with the gaps of closed accounts), so they index a
// table directly; any other set of numbers goes into a hash map.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "large_table.hpp"

namespace kastero::back_office {

struct AccountState {
  // What `start` holds besides a day number, which is far above them.
  static constexpr uint32_t no_entry = 0;         // no ledger entry seen yet
  static constexpr uint32_t undated = 1;          // its first entry has no valid date
  static constexpr uint32_t not_in_master = ~0u;  // a gap in the direct table

  uint32_t start = no_entry;  // the start day number of its first entry (interest_rule.hpp)
  uint32_t last_entry = 0;    // the number of its last entry
  float last_balance = 0;     // the balance of its last entry
};

// What check keeps of each record of the master file.
struct MasterAccount {
  int32_t account;
  float balance;
  bool repeated;  // an earlier record has the number: no lookup reaches this one
};

class AccountIndex {
 public:
  // The accounts of the master file's records, the repeated ones left out;
  // made by at most `threads` threads.
  AccountIndex(const std::vector<MasterAccount>& records, unsigned threads);

  // Where the account's state would be, to bring it into the cache ahead
  // of find; nullptr when there is no such place.
  const void* place_of(int32_t account) const {
    if (!direct_) return nullptr;
    const auto slot = static_cast<uint64_t>(int64_t{account} - lowest_);
    return slot < states_.size() ? states_.data() + slot : nullptr;
  }

  // nullptr for an account that the master file lacks.
  AccountState* find(int32_t account) {
    if (direct_) {
      const int64_t slot = int64_t{account} - lowest_;
      if (slot < 0 || slot >= static_cast<int64_t>(states_.size())) return nullptr;
      AccountState* s = &states_[static_cast<std::size_t>(slot)];
      return s->start == AccountState::not_in_master ? nullptr : s;
    }
    auto it = slots_.find(account);
    return it == slots_.end() ? nullptr : &states_[it->second];
  }

 private:
  bool direct_ = false;
  int32_t lowest_ = 0;
  LargeTable<AccountState> states_;
  std::unordered_map<int32_t, std::size_t> slots_;  // when not direct
};

}  // namespace kastero::back_office
