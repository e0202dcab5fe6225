/*
 * Reads a file of fixed-size records front to back and hands each block of whole records to every
 * worker, so a worker sees all records in file order and picks its own share. scan_blocks opens
 * the file and chooses the path: a short file is read and worked on in the calling thread, a
 * longer one goes through a ring of blocks with one thread per worker. In both, only the calling
 * thread reads the file and writes the BlockScan, which therefore needs no lock.
 */
#include "block_pipeline.hpp"

#include <atomic>
#include <bit>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "files/file_system.hpp"

namespace kastero::back_office {

namespace {

constexpr std::size_t block_bytes = std::size_t{1} << 20;
// Below this a thread costs more than it saves.
constexpr std::int64_t threaded_from = 16 * static_cast<std::int64_t>(block_bytes);

struct Block {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t count = 0;
  // Number of the block's first record in the file, counting from 1.
  long first = 0;
  unsigned pending = 0;  // workers still at it
};

// Fills blocks with whole records from the open file, up to the length it
// had at the start, noting how the file ends.
class BlockReader {
 public:
  // The capacity is rounded down to whole records so that none straddles two blocks: records of
  // 100 bytes give 1,048,500 of 1,048,576. The record size must be nonzero and no larger than a
  // block.
  BlockReader(int handle, std::size_t record_size, std::int64_t length, BlockScan& scan)
      : handle_(handle),
        record_size_(record_size),
        capacity_(block_bytes / record_size * record_size),
        left_(static_cast<uint64_t>(length)),
        scan_(scan) {}

  std::size_t capacity() const { return capacity_; }

  // The count of whole records read into the block; 0 at the end.
  std::size_t fill(unsigned char* block) {
    if (at_end_) return 0;
    const std::size_t wanted = left_ < capacity_ ? static_cast<std::size_t>(left_) : capacity_;
    std::size_t filled = 0;
    // One read may return less than asked, so only 0 or an error ends the loop. After an error the
    // whole records already read are still handed on.
    while (filled < wanted) {
      std::ptrdiff_t n = file_system().read(handle_, block + filled, wanted - filled);
      if (n < 0) scan_.failed = true;
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    left_ -= filled;
    // A short block is the last. A length that is an exact multiple of the capacity ends one call
    // later, with nothing wanted and a fragment of 0.
    if (filled < capacity_) {
      at_end_ = true;
      scan_.fragment = filled % record_size_;
    }
    const std::size_t count = filled / record_size_;
    scan_.records += static_cast<long>(count);
    return count;
  }

 private:
  int handle_;
  std::size_t record_size_;
  std::size_t capacity_;
  uint64_t left_;
  BlockScan& scan_;
  bool at_end_ = false;
};

void run_on_this_thread(BlockReader& reader, unsigned workers, const BlockWork& work) {
  auto block = std::make_unique<unsigned char[]>(reader.capacity());
  long first = 1;
  while (std::size_t count = reader.fill(block.get())) {
    for (unsigned w = 0; w < workers; ++w) work(w, block.get(), count, first);
    first += static_cast<long>(count);
  }
}

// A ring of blocks: the reader fills the next one once every worker is
// done with what it held.
class Ring {
 public:
  // With 3 workers the ring has 8 blocks, so the reader can run ahead of a slow worker.
  Ring(std::size_t block_capacity, unsigned workers) : blocks_(2 * workers + 2) {
    for (Block& b : blocks_) b.bytes = std::make_unique<unsigned char[]>(block_capacity);
  }

  void run(BlockReader& reader, unsigned workers, const BlockWork& work) {
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back([&, w] { work_on(w, work); });
    long first = 1;
    for (std::size_t sequence = 0;; ++sequence) {
      Block& block = blocks_[sequence % blocks_.size()];
      {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return block.pending == 0; });
      }
      // Filled without the lock, so workers go on with earlier blocks meanwhile; none touches this
      // one until it is published.
      const std::size_t count = reader.fill(block.bytes.get());
      std::lock_guard lock(mutex_);
      if (count == 0) {
        done_ = true;
        filled_.notify_all();
        break;
      }
      // Set under the same lock as published_, so a worker that finds the block published finds
      // these fields set too.
      block.count = count;
      block.first = first;
      block.pending = workers;
      first += static_cast<long>(count);
      published_ = sequence + 1;
      filled_.notify_all();
    }
    for (std::thread& t : threads) t.join();
  }

 private:
  void work_on(unsigned worker, const BlockWork& work) {
    for (std::size_t sequence = 0;; ++sequence) {
      Block& block = blocks_[sequence % blocks_.size()];
      // The next block is seldom far off: a short wait costs less than
      // sleeping and being woken.
      for (int spin = 0; spin < 200 && !ready(sequence); ++spin) std::this_thread::yield();
      {
        std::unique_lock lock(mutex_);
        filled_.wait(lock, [&] { return ready(sequence); });
        // Blocks published before the end are still worked on: with 5 published, sequence 4 is
        // processed and sequence 5 returns.
        if (published_ <= sequence) return;
      }
      work(worker, block.bytes.get(), block.count, block.first);
      std::lock_guard lock(mutex_);
      // Only the reader waits on freed_, so waking one thread is enough.
      if (--block.pending == 0) freed_.notify_one();
    }
  }

  bool ready(std::size_t sequence) const {
    return published_.load(std::memory_order_acquire) > sequence ||
           done_.load(std::memory_order_acquire);
  }

  std::vector<Block> blocks_;
  std::mutex mutex_;
  std::condition_variable filled_, freed_;
  // Changed under the mutex; read without it while a worker waits.
  std::atomic<std::size_t> published_ = 0;
  std::atomic<bool> done_ = false;
};

}  // namespace

BlockScan scan_blocks(const char* path, std::size_t record_size, unsigned workers,
                      const BlockWork& work,
                      const std::function<void(std::size_t records)>& at_start) {
  BlockScan scan;
  FileSystem& fs = file_system();
  const int handle = fs.open(path, OpenMode::read);
  if (handle < 0) {
    scan.missing = handle == no_such_file;
    scan.failed = !scan.missing;
    return scan;
  }
  const std::int64_t length = fs.size(handle);
  if (length < 0) {
    scan.failed = true;
  } else {
    // The count comes from the length alone, before any read, and leaves out a trailing fragment.
    if (at_start) at_start(static_cast<std::size_t>(length) / record_size);
    BlockReader reader(handle, record_size, length, scan);
    if (length >= threaded_from) {
      Ring ring(reader.capacity(), workers);
      ring.run(reader, workers, work);
    } else {
      run_on_this_thread(reader, workers, work);
    }
  }
  fs.close(handle);
  return scan;
}

// Leaves one core for the reader and rounds down to a power of two: 8 cores and at most 8 give 7
// spare, so 4. An unknown core count, reported as 0, is taken as one spare.
unsigned worker_count(unsigned at_most) {
  const unsigned cores = std::thread::hardware_concurrency();
  const unsigned spare = cores > 1 ? cores - 1 : 1;
  return std::bit_floor(spare < at_most ? spare : at_most);
}

}  // namespace kastero::back_office
