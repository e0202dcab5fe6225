#include "account_index.hpp"

#include <algorithm>
#include <utility>

#include "range_reader.hpp"

namespace kastero::back_office {

namespace {

// The part of n things that is the part-th of parts.
std::pair<std::size_t, std::size_t> slice(std::size_t n, unsigned part, unsigned parts) {
  return {n * part / parts, n * (part + 1) / parts};
}

}  // namespace

AccountIndex::AccountIndex(const std::vector<MasterAccount>& records, unsigned threads) {
  if (records.empty()) return;
  // A million accounts take a few milliseconds on one core.
  const unsigned parts =
      std::clamp<unsigned>(static_cast<unsigned>(records.size() >> 16), 1, threads);
  std::vector<std::pair<int32_t, int32_t>> bounds(parts);
  run_in_parallel(parts, [&](unsigned part) {
    const auto [begin, end] = slice(records.size(), part, parts);
    int32_t low = records[begin].account, high = low;
    for (std::size_t i = begin; i < end; ++i) {
      low = std::min(low, records[i].account);
      high = std::max(high, records[i].account);
    }
    bounds[part] = {low, high};
  });
  int32_t low = bounds[0].first, high = bounds[0].second;
  for (const auto& [l, h] : bounds) {
    low = std::min(low, l);
    high = std::max(high, h);
  }
  const int64_t span = int64_t{high} - low + 1;
  // A table at most a few times the size of the map it replaces.
  direct_ = span <= 4 * static_cast<int64_t>(records.size()) + 4096;
  if (direct_) {
    lowest_ = low;
    states_ = LargeTable<AccountState>(static_cast<std::size_t>(span));
    AccountState gap;
    gap.start = AccountState::not_in_master;
    run_in_parallel(parts, [&](unsigned part) {
      const auto [begin, end] = slice(states_.size(), part, parts);
      std::fill(states_.data() + begin, states_.data() + end, gap);
    });
    // A number is in one record only, but for the repeats left out.
    run_in_parallel(parts, [&](unsigned part) {
      const auto [begin, end] = slice(records.size(), part, parts);
      for (std::size_t i = begin; i < end; ++i)
        if (!records[i].repeated)
          states_[static_cast<std::size_t>(int64_t{records[i].account} - lowest_)] = {};
    });
  } else {
    slots_.reserve(records.size());
    for (const MasterAccount& r : records)
      if (!r.repeated) slots_.emplace(r.account, slots_.size());
    states_ = LargeTable<AccountState>(slots_.size(), AccountState{});
  }
}

}  // namespace kastero::back_office
