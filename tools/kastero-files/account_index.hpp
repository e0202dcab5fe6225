#pragma once
// What check keeps of each account of the master file while it reads the
// ledger, found by account number. Account numbers are nearly always dense
// (1 up to the last, with the gaps of closed accounts), so they index a
// table directly; any other set of numbers goes into a hash map.

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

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
  // The accounts of the master file's records, the repeated ones left out.
  explicit AccountIndex(const std::vector<MasterAccount>& records) {
    if (records.empty()) return;
    const auto [low, high] = std::minmax_element(
        records.begin(), records.end(),
        [](const MasterAccount& a, const MasterAccount& b) { return a.account < b.account; });
    const int64_t span = int64_t{high->account} - low->account + 1;
    // A table at most a few times the size of the map it replaces.
    direct_ = span <= 4 * static_cast<int64_t>(records.size()) + 4096;
    if (direct_) {
      lowest_ = low->account;
      AccountState gap;
      gap.start = AccountState::not_in_master;
      table_.assign(static_cast<std::size_t>(span), gap);
      for (const MasterAccount& r : records)
        if (!r.repeated) table_[static_cast<std::size_t>(int64_t{r.account} - lowest_)] = {};
    } else {
      sparse_.reserve(records.size());
      for (const MasterAccount& r : records)
        if (!r.repeated) sparse_.emplace(r.account, AccountState{});
    }
  }

  // Where the account's state would be, to bring it into the cache ahead
  // of find; nullptr when there is no such place.
  const AccountState* place_of(int32_t account) const {
    if (!direct_) return nullptr;
    const auto slot = static_cast<uint64_t>(int64_t{account} - lowest_);
    return slot < table_.size() ? &table_[static_cast<std::size_t>(slot)] : nullptr;
  }

  // nullptr for an account that the master file lacks. Threads may find
  // and change the states of different accounts at once.
  AccountState* find(int32_t account) {
    if (direct_) {
      // Below the lowest wraps round to far above the table.
      const auto slot = static_cast<uint64_t>(int64_t{account} - lowest_);
      if (slot >= table_.size()) return nullptr;
      AccountState& s = table_[static_cast<std::size_t>(slot)];
      return s.start == AccountState::not_in_master ? nullptr : &s;
    }
    auto it = sparse_.find(account);
    return it == sparse_.end() ? nullptr : &it->second;
  }

 private:
  bool direct_ = false;
  int32_t lowest_ = 0;
  std::vector<AccountState> table_;                   // when direct
  std::unordered_map<int32_t, AccountState> sparse_;  // when not
};

}  // namespace kastero::back_office
