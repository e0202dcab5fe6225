#include "account_index.hpp"

#include <algorithm>

namespace kastero::back_office {

AccountIndex::AccountIndex(const std::vector<int32_t>& accounts) {
  if (accounts.empty()) return;
  const auto [low, high] = std::minmax_element(accounts.begin(), accounts.end());
  const int64_t span = int64_t{*high} - *low + 1;
  // A table at most a few times the size of the map it replaces.
  direct_ = span <= 4 * static_cast<int64_t>(accounts.size()) + 4096;
  if (direct_) {
    lowest_ = *low;
    AccountState gap;
    gap.start = AccountState::not_in_master;
    table_.assign(static_cast<std::size_t>(span), gap);
    for (int32_t a : accounts) table_[static_cast<std::size_t>(int64_t{a} - lowest_)] = {};
  } else {
    map_.reserve(accounts.size());
    for (int32_t a : accounts) map_.emplace(a, AccountState{});
  }
}

}  // namespace kastero::back_office
