// check, second pass: every entry of KASTERO.DAT.
//
// An entry is checked on its own and against its account's earlier ones;
// the second needs each account's entries in file order and the state of
// every account, more than the cache holds, so most of its time would go
// waiting for the accounts' states. On one thread the states are asked for
// well ahead of the entries that need them. Several threads share out the
// accounts instead, so that each has fewer states to wait for: each reads
// every n-th block of the file with a handle of its own, checks its
// entries on their own, and deals what the other rules need of each entry
// to the thread whose share its account is in; and each checks the
// entries dealt to it, block after block in file order, whichever of the
// two it can do. Dealt blocks wait in a ring, so that a thread held up for
// a while does not hold up the others.

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "check.hpp"
#include "entry_checker.hpp"
#include "files/little_endian.hpp"
#include "ledger/ledger_file.hpp"

namespace kastero::back_office {

namespace {

// A block: whole entries, few enough to stay in the cache between the read
// and the checks of the entries alone, and to be numbered in 16 bits.
constexpr std::size_t block_entries = 5957;
constexpr std::size_t block_bytes = block_entries * LedgerEntry::size;  // about 256 KiB
static_assert(block_entries <= 0xFFFF);
// Below this much of the file for each, a thread costs more than it saves.
constexpr std::int64_t least_bytes_per_thread = std::int64_t{2} << 20;
// How many entries ahead an account's state is asked for; the facts that
// another thread dealt, further ahead still.
constexpr std::size_t state_ahead = 16;
constexpr std::size_t facts_ahead = 64;
// Slots in the ring for each thread.
constexpr unsigned slots_per_thread = 4;

// A block as it was read: which entries, and whether all that was wanted came.
struct Block {
  std::size_t wanted = 0, got = 0;
  bool failed = false;
  long first = 0;  // the number of its first entry
  bool whole() const { return got == wanted && !failed; }
};

Block block_at(uint64_t k, int64_t length) {
  Block b;
  const uint64_t begin = k * block_bytes;
  b.first = static_cast<long>(begin / LedgerEntry::size) + 1;
  b.wanted = static_cast<std::size_t>(std::min<uint64_t>(length - begin, block_bytes));
  return b;
}

void count_in(const Block& b, FileScan& scan) {
  scan.records += static_cast<long>(b.got / LedgerEntry::size);
  scan.fragment = b.got % LedgerEntry::size;
  scan.failed = b.failed;
}

// Where the bytes checked so far are told, if anywhere.
struct Told {
  Progress* progress;
  uint64_t before;  // bytes done before the ledger
  uint64_t length;  // the ledger's
  // The first k blocks are done.
  void blocks(uint64_t k) const {
    if (progress != nullptr) progress->update(before + std::min(k * block_bytes, length));
  }
};

void prefetch_state(const AccountIndex& index, int32_t account) {
  if (const AccountState* s = index.place_of(account)) __builtin_prefetch(s);
}

// One thread: each entry on its own and against its account as it is read.
FileScan check_alone(const OpenedRecordFile& ledger, AccountIndex* index, Findings& findings,
                     const Told& told) {
  FileScan scan;
  StretchReader source(ledger.file(), ledger.handle(), block_bytes);
  EntryReader reader(findings);
  std::optional<EntryChecker> checker;
  if (index != nullptr) checker.emplace(*index, findings);
  const uint64_t blocks = (static_cast<uint64_t>(ledger.length()) + block_bytes - 1) / block_bytes;
  for (uint64_t k = 0; k < blocks; ++k) {
    Block b = block_at(k, ledger.length());
    const unsigned char* bytes = source.read(k * block_bytes, b.wanted, b.got, b.failed);
    const std::size_t n = b.got / LedgerEntry::size;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char* record = bytes + i * LedgerEntry::size;
      const long number = b.first + static_cast<long>(i);
      EntryFacts e;
      reader.read(record, static_cast<uint16_t>(i), number, e);
      if (!checker) continue;
      if (i + state_ahead < n)
        prefetch_state(*index, record_account(record + state_ahead * LedgerEntry::size));
      checker->check(e, number);
    }
    count_in(b, scan);
    if (!b.whole()) break;
    told.blocks(k + 1);
  }
  return scan;
}

// A block dealt out to the shares, in the ring: its reader fills it, every
// thread checks its share's entries of it, and when all have, its reader
// takes it for a later block of its own.
struct alignas(64) Slot {
  std::atomic<uint64_t> dealt{0};      // the block in it, from 1; 0 for none yet
  std::atomic<unsigned> unchecked{0};  // how many threads are yet to check it
  Block block;
  std::vector<std::vector<EntryFacts>> shares;  // each share's entries, in order
  std::vector<std::size_t> counts;              // and how many there are of each
  Findings alone;                               // of its entries on their own
};

// Several threads; see the top of the file.
class TogetherCheck {
 public:
  TogetherCheck(const OpenedRecordFile& ledger, AccountIndex* index, unsigned count,
                const Told& told)
      : ledger_(ledger),
        index_(index),
        count_(count),
        told_(told),
        blocks_((static_cast<uint64_t>(ledger.length()) + block_bytes - 1) / block_bytes),
        ring_(std::size_t{count} * slots_per_thread),
        of_share_(count) {
    for (Slot& slot : ring_) {
      slot.shares.resize(count);
      slot.counts.resize(count);
    }
  }

  FileScan run(Findings& findings) {
    std::vector<std::unique_ptr<OpenFile>> handles;
    for (unsigned t = 1; t < count_; ++t) handles.push_back(ledger_.another());
    {
      std::vector<std::jthread> helpers;
      for (unsigned t = 1; t < count_; ++t)
        helpers.emplace_back([&, t] { work(t, handles[t - 1] ? handles[t - 1]->handle() : -1); });
      work(0, ledger_.handle());
    }
    // The findings of an entry on its own come before those against its account.
    findings.merge(std::move(alone_));
    for (Findings& f : of_share_) findings.merge(std::move(f));
    return scan_;
  }

 private:
  // What a thread reads and deals with. Where each share's next facts go
  // is kept here, not in the slot that the others read.
  struct Dealer {
    StretchReader source;
    EntryReader reader;
    std::vector<EntryFacts*> next, end;
  };

  // Every count-th block from t, and share t of every block, in order.
  void work(unsigned t, int handle) {
    // The reader's findings go to each block's own.
    Dealer dealer{StretchReader(ledger_.file(), handle, block_bytes), EntryReader(alone_),
                  std::vector<EntryFacts*>(count_), std::vector<EntryFacts*>(count_)};
    std::optional<EntryChecker> checker;
    if (index_ != nullptr) checker.emplace(*index_, of_share_[t]);
    uint64_t to_read = t, to_check = 0, last = blocks_;
    while (to_check < last) {
      // Whatever happens after this is seen by the wait below.
      const uint32_t seen = events_.load(std::memory_order_acquire);
      bool did = false;
      while (to_check < last && check(t, to_check, checker, last)) {
        ++to_check;
        did = true;
      }
      if (to_read < last && deal(to_read, dealer)) {
        to_read += count_;
        did = true;
      }
      if (!did && to_check < last) events_.wait(seen, std::memory_order_acquire);
    }
  }

  // Share t of block k, once it has been dealt. Up to and with the first
  // block that could not be read whole (`last`); every thread comes to the
  // same end.
  bool check(unsigned t, uint64_t k, std::optional<EntryChecker>& checker, uint64_t& last) {
    Slot& slot = ring_[k % ring_.size()];
    if (slot.dealt.load(std::memory_order_acquire) != k + 1) return false;
    const Block& b = slot.block;
    if (checker) {
      const EntryFacts* facts = slot.shares[t].data();
      const std::size_t n = slot.counts[t];
      for (std::size_t i = 0; i < n; ++i) {
        if (i + facts_ahead < n) __builtin_prefetch(facts + i + facts_ahead);
        if (i + state_ahead < n) prefetch_state(*index_, facts[i + state_ahead].account);
        checker->check(facts[i], b.first + facts[i].place);
      }
    }
    if (t == 0) {
      alone_.merge(std::move(slot.alone));
      count_in(b, scan_);
      told_.blocks(k + 1);
    }
    if (!b.whole()) last = k + 1;
    slot.unchecked.fetch_sub(1, std::memory_order_acq_rel);
    tell();
    return true;
  }

  // Reads block k into its slot and deals it out, once every thread has
  // checked the block before in the slot: always this thread's, a ring back.
  bool deal(uint64_t k, Dealer& dealer) {
    Slot& slot = ring_[k % ring_.size()];
    const uint64_t before = k >= ring_.size() ? k - ring_.size() + 1 : 0;
    if (slot.dealt.load(std::memory_order_relaxed) != before ||
        slot.unchecked.load(std::memory_order_acquire) != 0)
      return false;
    Block& b = slot.block;
    b = block_at(k, ledger_.length());
    slot.alone = Findings();
    dealer.reader.report_to(slot.alone);
    const unsigned char* bytes = dealer.source.read(k * block_bytes, b.wanted, b.got, b.failed);
    const std::size_t n = b.got / LedgerEntry::size;
    if (index_ == nullptr) {
      EntryFacts unshared;  // without accounts to check them against
      for (std::size_t i = 0; i < n; ++i)
        dealer.reader.read(bytes + i * LedgerEntry::size, static_cast<uint16_t>(i),
                           b.first + static_cast<long>(i), unshared);
    } else {
      deal_out(slot, bytes, n, dealer);
    }
    slot.unchecked.store(count_, std::memory_order_relaxed);
    slot.dealt.store(k + 1, std::memory_order_release);
    tell();
    return true;
  }

  // The facts of each entry straight into its share's place.
  void deal_out(Slot& slot, const unsigned char* bytes, std::size_t n, Dealer& dealer) {
    std::vector<EntryFacts*>& next = dealer.next;
    std::vector<EntryFacts*>& end = dealer.end;
    for (unsigned s = 0; s < count_; ++s) {
      std::vector<EntryFacts>& facts = slot.shares[s];
      if (facts.empty()) facts.resize(2 * block_entries / count_ + 64);
      next[s] = facts.data();
      end[s] = facts.data() + facts.size();
    }
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char* record = bytes + i * LedgerEntry::size;
      const unsigned s = index_->share_of(record_account(record), count_);
      if (next[s] == end[s]) [[unlikely]] {
        std::vector<EntryFacts>& facts = slot.shares[s];
        const std::size_t used = facts.size();
        facts.resize(2 * used);
        next[s] = facts.data() + used;
        end[s] = facts.data() + facts.size();
      }
      dealer.reader.read(record, static_cast<uint16_t>(i), slot.block.first + static_cast<long>(i),
                         *next[s]++);
    }
    for (unsigned s = 0; s < count_; ++s)
      slot.counts[s] = static_cast<std::size_t>(next[s] - slot.shares[s].data());
  }

  // For the threads that wait: bumped at every block dealt or checked.
  void tell() {
    events_.fetch_add(1, std::memory_order_release);
    events_.notify_all();
  }

  const OpenedRecordFile& ledger_;
  AccountIndex* index_;
  const unsigned count_;
  const Told told_;
  const uint64_t blocks_;
  std::vector<Slot> ring_;
  alignas(64) std::atomic<uint32_t> events_{0};
  std::vector<Findings> of_share_;  // each thread's, of its share's entries
  Findings alone_;                  // of the entries on their own, block after block
  FileScan scan_;                   // kept by the first thread
};

}  // namespace

FileScan check_ledger_file(const OpenedRecordFile& ledger, AccountIndex* index, Findings& findings,
                           unsigned threads, Progress* progress, uint64_t before) {
  FileScan scan;
  if (ledger.length() < 0) {
    scan.missing = ledger.missing();
    scan.failed = !scan.missing;
  } else {
    // No more than the file's length at the start is read.
    const auto count = static_cast<unsigned>(std::clamp<std::int64_t>(
        ledger.length() / least_bytes_per_thread, 1, std::max(threads, 1u)));
    const Told told{progress, before, static_cast<uint64_t>(ledger.length())};
    scan = count == 1 ? check_alone(ledger, index, findings, told)
                      : TogetherCheck(ledger, index, count, told).run(findings);
  }
  check_file_end(DataFile::ledger, scan, findings);
  return scan;
}

}  // namespace kastero::back_office
