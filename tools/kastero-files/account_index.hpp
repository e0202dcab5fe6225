#pragma once
// What check keeps of each account of the master file while it reads the
// ledger, found by account number. Account numbers are nearly always dense
// (1 up to the last, with the gaps of closed accounts), so they index a
// table directly; any other set of numbers goes into a hash map.

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kastero::back_office {

struct AccountState {
  // What `start` holds besides a packed date.
  static constexpr uint32_t no_entry = 0;         // no ledger entry seen yet
  static constexpr uint32_t undated = 1;          // its first entry has no valid date
  static constexpr uint32_t not_in_master = ~0u;  // a gap in the direct table

  uint32_t start = no_entry;  // the date of its first entry, packed
  uint32_t last_entry = 0;    // the number of its last entry
  float last_balance = 0;     // the balance of its last entry
};

// A valid date in 32 bits, never one of the values above.
inline uint32_t pack_date(int32_t day, int32_t month, int32_t year) {
  return static_cast<uint32_t>(year) << 9 | static_cast<uint32_t>(month) << 5 |
         static_cast<uint32_t>(day);
}
inline int32_t packed_day(uint32_t d) {
  return static_cast<int32_t>(d & 31);
}
inline int32_t packed_month(uint32_t d) {
  return static_cast<int32_t>(d >> 5 & 15);
}
inline int32_t packed_year(uint32_t d) {
  return static_cast<int32_t>(d >> 9);
}

class AccountIndex {
 public:
  // The distinct account numbers of the master file, in any order.
  explicit AccountIndex(const std::vector<int32_t>& accounts);

  // nullptr for an account that the master file lacks.
  AccountState* find(int32_t account) {
    if (direct_) {
      const int64_t slot = int64_t{account} - lowest_;
      if (slot < 0 || slot >= static_cast<int64_t>(table_.size())) return nullptr;
      AccountState* s = &table_[static_cast<std::size_t>(slot)];
      return s->start == AccountState::not_in_master ? nullptr : s;
    }
    auto it = map_.find(account);
    return it == map_.end() ? nullptr : &it->second;
  }

 private:
  bool direct_ = false;
  int32_t lowest_ = 0;
  std::vector<AccountState> table_;
  std::unordered_map<int32_t, AccountState> map_;
};

}  // namespace kastero::back_office
