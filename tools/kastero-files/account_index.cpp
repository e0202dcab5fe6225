#include "account_index.hpp"

#include <algorithm>

namespace kastero::back_office {

AccountIndex::AccountIndex(const std::vector<MasterAccount>& records) {
  if (records.empty()) return;
  int32_t low = records.front().account, high = low;
  for (const MasterAccount& r : records) {
    low = std::min(low, r.account);
    high = std::max(high, r.account);
  }
  const int64_t span = int64_t{high} - low + 1;
  // A table at most a few times the size of the map it replaces.
  direct_ = span <= 4 * static_cast<int64_t>(records.size()) + 4096;
  if (direct_) {
    lowest_ = low;
    AccountState gap;
    gap.start = AccountState::not_in_master;
    table_ = LargeTable<AccountState>(static_cast<std::size_t>(span), gap);
    for (const MasterAccount& r : records)
      if (!r.repeated) table_[static_cast<std::size_t>(int64_t{r.account} - lowest_)] = {};
  } else {
    map_.reserve(records.size());
    for (const MasterAccount& r : records)
      if (!r.repeated) map_.emplace(r.account, AccountState{});
  }
}

}  // namespace kastero::back_office
