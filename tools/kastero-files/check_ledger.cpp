// check, second pass: every entry of KASTERO.DAT, by shards of the accounts
// checked at once, each shard's entries in file order.

#include <vector>

#include "check.hpp"
#include "entry_checker.hpp"
#include "files/little_endian.hpp"
#include "sharded_reader.hpp"

namespace kastero::back_office {

namespace {

class LedgerCheck final : public ShardedWork {
 public:
  explicit LedgerCheck(AccountIndex* index) : index_(index) {}

  void start(unsigned shards) {
    found_.resize(shards);
    checkers_.reserve(shards);
    for (unsigned s = 0; s < shards; ++s) checkers_.emplace_back(index_, found_[s]);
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
    checkers_[shard].check_records(records);
  }

  void hand_over(Findings& findings) {
    for (Findings& f : found_) findings.merge(std::move(f));
  }

 private:
  AccountIndex* index_;
  std::vector<Findings> found_;  // each shard's
  std::vector<EntryChecker> checkers_;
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
