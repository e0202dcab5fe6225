// check, second pass: every entry of KASTERO.DAT, by shards of the accounts
// checked at once, each shard's entries in file order.

#include <vector>

#include "check.hpp"
#include "entry_checker.hpp"
#include "files/little_endian.hpp"
#include "sharded_reader.hpp"

namespace kastero::back_office {

namespace {

constexpr std::size_t prefetch_distance = 16;

class LedgerCheck final : public ShardedWork {
 public:
  explicit LedgerCheck(AccountIndex* index) : index_(index) {}

  void start(unsigned threads) {
    found_.resize(2 * threads);
    entry_rules_.reserve(threads);
    account_rules_.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      entry_rules_.emplace_back(found_[t]);
      account_rules_.emplace_back(index_, found_[threads + t]);
    }
  }

  // In runs of 64 numbers, so that shards seldom share a cache line of the
  // accounts' states.
  void shards_of(const unsigned char* records, std::size_t count, unsigned shards,
                 uint32_t* shard) override {
    for (std::size_t i = 0; i < count; ++i) {
      const uint32_t run =
          static_cast<uint32_t>(record_account(records + i * LedgerEntry::record_size)) >> 6;
      // Mixed, then scaled to the count of shards.
      shard[i] = static_cast<uint32_t>((uint64_t{run * 0x9E3779B1u} * shards) >> 32);
    }
  }

  void take(unsigned shard, const ShardRecords& records) override {
    EntryRules& entry_rules = entry_rules_[shard];
    AccountRules& account_rules = account_rules_[shard];
    LedgerEntry e;
    EntryFacts facts;
    const std::size_t count = records.count;
    for (std::size_t i = 0; i < count; ++i) {
      // The entries were read on other cores, and the accounts' states are
      // far more than the cache holds: each entry is fetched well ahead, and
      // its account's state once the entry has come.
      if (i + 2 * prefetch_distance < count) {
        const unsigned char* ahead = records.record(i + 2 * prefetch_distance);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + LedgerEntry::record_size - 1);
      }
      if (index_ != nullptr && i + prefetch_distance < count)
        if (const void* place =
                index_->place_of(record_account(records.record(i + prefetch_distance))))
          __builtin_prefetch(place);
      e.decode(records.record(i));
      const long number = records.number(i);
      entry_rules.check(e, number, facts);
      account_rules.check(facts, number);
    }
  }

  // An entry's own findings first, then its account's, as the stable sort
  // of the findings keeps them.
  void hand_over(Findings& findings) {
    for (Findings& f : found_) findings.merge(std::move(f));
  }

 private:
  AccountIndex* index_;
  std::vector<Findings> found_;  // of the entries' own rules, then of their accounts'
  std::vector<EntryRules> entry_rules_;
  std::vector<AccountRules> account_rules_;
};

}  // namespace

BlockScan check_ledger_file(const std::string& path, AccountIndex* index, Findings& findings,
                            unsigned threads) {
  LedgerCheck check(index);
  const BlockScan scan = scan_sharded(path.c_str(), LedgerEntry::record_size, threads, check,
                                      [&](unsigned shards) { check.start(shards); });
  check.hand_over(findings);
  check_file_end(DataFile::ledger, scan, findings);
  return scan;
}

}  // namespace kastero::back_office
