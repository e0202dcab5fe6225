#include "sharded_reader.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "files/file_system.hpp"

namespace kastero::back_office {

namespace {

// A thread's part of a segment: large enough that a thread seldom waits for
// the others, small enough to be still in the cache when they take their
// shares of it.
constexpr std::size_t part_bytes = std::size_t{512} << 10;
// The segment being read and the one being worked on.
constexpr unsigned slots = 2;
// Below this a thread of its own costs more than it saves.
constexpr uint64_t least_bytes_per_thread = uint64_t{2} << 20;

// What one thread read of a segment, dealt out by shard.
struct Dealt {
  std::unique_ptr<unsigned char[]> records;
  std::vector<uint32_t> index;  // by shard, in file order within each
  std::vector<std::size_t> shard_begin;
  std::size_t bytes = 0;  // read
  std::size_t wanted = 0;
  bool failed = false;
  long first = 0;
};

// Every thread waits here until all have come. Phases are short, so a
// waiting thread spins rather than sleeps, yielding its core now and then.
class PhaseBarrier {
 public:
  explicit PhaseBarrier(unsigned threads) : threads_(threads) {}

  void arrive_and_wait() {
    const unsigned generation = generation_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == threads_) {
      arrived_.store(0, std::memory_order_relaxed);
      generation_.store(generation + 1, std::memory_order_release);
      return;
    }
    for (unsigned spin = 0; generation_.load(std::memory_order_acquire) == generation; ++spin)
      if (spin % 64 == 63) std::this_thread::yield();
  }

 private:
  const unsigned threads_;
  alignas(64) std::atomic<unsigned> arrived_{0};
  alignas(64) std::atomic<unsigned> generation_{0};
};

struct Reader {
  int handle = -1;
  uint64_t position = 0;
  bool failed = false;
  std::vector<uint32_t> shard_of;
  std::vector<std::size_t> next;
  Dealt dealt[slots];
};

// In each phase every thread reads its part of a segment, then takes its
// shard of the segment before; then it waits for the others.
class ShardedScan {
 public:
  ShardedScan(std::size_t record_size, const ReadHandles& file, ShardedWork& work)
      : record_size_(record_size),
        length_(file.length()),
        part_(part_bytes / record_size * record_size),
        threads_(file.threads()),
        work_(work),
        readers_(threads_) {
    const uint64_t segment = uint64_t{part_} * threads_;
    segments_ = std::max<uint64_t>(1, (length_ + segment - 1) / segment);
    const std::size_t records = part_ / record_size;
    for (unsigned t = 0; t < threads_; ++t) {
      Reader& r = readers_[t];
      r.handle = file.handle(t);
      r.shard_of.resize(records);
      for (Dealt& d : r.dealt) {
        d.records = std::make_unique<unsigned char[]>(part_);
        d.index.resize(records);
        d.shard_begin.resize(threads_ + 1);
      }
    }
  }

  void run() {
    PhaseBarrier phase_end(threads_);
    run_in_parallel(threads_, [&](unsigned t) {
      bool reading = true;
      for (uint64_t k = 0;; ++k) {
        // Every thread comes to the same answers, from the same parts.
        if (reading && k < segments_) reading = read_and_deal(t, k);
        if (k > 0 && work_on(t, k - 1)) return;
        phase_end.arrive_and_wait();
      }
    });
  }

  BlockScan outcome() const { return scan_; }

 private:
  // Whether to read on: not after a part that could not be read whole. Once
  // one thread stops, the others read at most one segment more, which no
  // one takes.
  bool read_and_deal(unsigned t, uint64_t segment) {
    Reader& r = readers_[t];
    Dealt& d = r.dealt[segment % slots];
    const uint64_t begin = (segment * threads_ + t) * part_;
    d.first = static_cast<long>(begin / record_size_) + 1;
    d.wanted =
        begin < length_ ? static_cast<std::size_t>(std::min<uint64_t>(length_ - begin, part_)) : 0;
    d.bytes = 0;
    if (d.wanted > 0) {
      if (r.handle < 0)
        r.failed = true;
      else
        d.bytes = read_span(r.handle, r.position, begin, d.wanted, d.records.get(), r.failed);
    }
    d.failed = r.failed;
    const std::size_t count = d.bytes / record_size_;
    if (threads_ == 1) {
      for (std::size_t i = 0; i < count; ++i) d.index[i] = static_cast<uint32_t>(i);
      d.shard_begin[0] = 0;
      d.shard_begin[1] = count;
    } else {
      uint32_t* shard = r.shard_of.data();
      work_.shards_of(d.records.get(), count, threads_, shard);
      std::fill(d.shard_begin.begin(), d.shard_begin.end(), 0);
      for (std::size_t i = 0; i < count; ++i) ++d.shard_begin[shard[i] + 1];
      for (unsigned s = 0; s < threads_; ++s) d.shard_begin[s + 1] += d.shard_begin[s];
      // Counted places, filled in file order.
      r.next.assign(d.shard_begin.begin(), d.shard_begin.end() - 1);
      for (std::size_t i = 0; i < count; ++i)
        d.index[r.next[shard[i]]++] = static_cast<uint32_t>(i);
    }
    return d.bytes == d.wanted && !d.failed;
  }

  // Takes the shard's records of the segment, up to and with the first part
  // that could not be read whole; whether the segment is the last to take.
  // Every thread comes to the same answer.
  bool work_on(unsigned shard, uint64_t segment) {
    bool last = segment + 1 == segments_;
    for (unsigned p = 0; p < threads_; ++p) {
      const Dealt& d = readers_[p].dealt[segment % slots];
      if (d.wanted == 0) break;
      const std::size_t begin = d.shard_begin[shard], end = d.shard_begin[shard + 1];
      if (begin < end)
        work_.take(shard,
                   {d.records.get(), d.index.data() + begin, end - begin, d.first, record_size_});
      const bool whole = d.bytes == d.wanted && !d.failed;
      if (shard == 0) {
        scan_.records += static_cast<long>(d.bytes / record_size_);
        scan_.fragment = d.bytes % record_size_;
        scan_.failed = d.failed;
      }
      if (!whole) {
        last = true;
        break;
      }
    }
    return last;
  }

  std::size_t record_size_;
  uint64_t length_;
  std::size_t part_;
  unsigned threads_;
  ShardedWork& work_;
  std::vector<Reader> readers_;
  uint64_t segments_ = 1;
  BlockScan scan_;  // kept by the first thread
};

}  // namespace

BlockScan scan_sharded(const char* path, std::size_t record_size, unsigned threads,
                       ShardedWork& work, const std::function<void(unsigned shards)>& at_start) {
  const ReadHandles file(path, threads, least_bytes_per_thread);
  if (file.threads() == 0) {
    BlockScan scan;
    scan.missing = file.missing();
    scan.failed = file.failed();
    return scan;
  }
  at_start(file.threads());
  ShardedScan sharded(record_size, file, work);
  sharded.run();
  return sharded.outcome();
}

}  // namespace kastero::back_office
