#pragma once
// What check keeps of each account of the master file while it reads the
// ledger, found by account number. Account numbers are nearly always dense
// (1 up to the last, with the gaps of closed accounts), so they index a
// table directly; any other set of numbers goes into a hash map.
//
// The ledger's entries come in no order of account, so nearly every lookup
// is a cache miss into a table of a million states. The table is asked for
// in huge pages, so that the misses are not also misses of the address
// translation; and it is cut into stretches of pages, so that a thread that
// checks a share of the accounts uses the pages of its share only.

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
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
      size_ = static_cast<std::size_t>(span);
      table_ = allocate(size_);
      AccountState gap;
      gap.start = AccountState::not_in_master;
      std::uninitialized_fill_n(table_.get(), size_, gap);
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
    return slot < size_ ? &table_[static_cast<std::size_t>(slot)] : nullptr;
  }

  // nullptr for an account that the master file lacks. Threads may find
  // and change the states of different accounts at once.
  AccountState* find(int32_t account) {
    if (direct_) {
      // Below the lowest wraps round to far above the table.
      const auto slot = static_cast<uint64_t>(int64_t{account} - lowest_);
      if (slot >= size_) return nullptr;
      AccountState& s = table_[static_cast<std::size_t>(slot)];
      return s.start == AccountState::not_in_master ? nullptr : &s;
    }
    auto it = sparse_.find(account);
    return it == sparse_.end() ? nullptr : &it->second;
  }

  // Which of `shares` shares of the accounts the account is in: stretches
  // of the table a few pages long, mixed, so that each share has its own
  // pages and about as many accounts as the others (without the table,
  // each account is mixed on its own).
  unsigned share_of(int32_t account, unsigned shares) const {
    const auto slot = static_cast<uint32_t>(static_cast<uint64_t>(int64_t{account} - lowest_));
    const uint32_t stretch = direct_ ? slot >> 12 : slot;  // 4096 states, 48 KiB
    return static_cast<unsigned>((uint64_t{stretch * 0x9E3779B1u} * shares) >> 32);
  }

 private:
  struct Release {
    void operator()(AccountState* p) const { std::free(p); }
  };
  using Table = std::unique_ptr<AccountState[], Release>;

  static Table allocate(std::size_t count) {
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    const std::size_t bytes =
        (count * sizeof(AccountState) + huge_page - 1) / huge_page * huge_page;
    void* p = std::aligned_alloc(huge_page, bytes);
    if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the table works all the same.
    (void)madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return Table(static_cast<AccountState*>(p));
  }

  bool direct_ = false;
  int32_t lowest_ = 0;
  std::size_t size_ = 0;
  Table table_;                                       // when direct
  std::unordered_map<int32_t, AccountState> sparse_;  // when not
};

}  // namespace kastero::back_office
