#pragma once
// Reads a record file from its start in large blocks, on the calling
// thread, and shows every block, in file order, to each of a number of
// workers, which take their own shares of it. With a large file each worker
// runs on a thread of its own, so that reading and the work on the blocks
// already read go on at once; with a small one they all take their turns on
// the calling thread. Only the calling thread touches the file system.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kastero::back_office {

struct BlockScan {
  long records = 0;  // whole records read
  bool missing = false;
  bool failed = false;       // exists but could not be opened or read to its end
  std::size_t fragment = 0;  // bytes after the last whole record
};

// `count` whole records, the first of them the file's `first`-th (from 1).
// Different workers may run at once; each sees every block, in order.
using BlockWork = std::function<void(unsigned worker, const unsigned char* records,
                                     std::size_t count, long first)>;

// workers: a power of two. No more than the file's length at the start is
// read; at_start is told how many whole records that is.
BlockScan scan_blocks(const char* path, std::size_t record_size, unsigned workers,
                      const BlockWork& work,
                      const std::function<void(std::size_t records)>& at_start = {});

// Workers for a large file on this machine: a power of two, no more than
// at_most, with a core left for the reading.
unsigned worker_count(unsigned at_most);

// A worker's share of a block of records, when they are shared by position:
// the records from begin to end.
struct Run {
  std::size_t begin, end;
};
inline Run run_of(unsigned worker, unsigned workers, std::size_t count) {
  return {count * worker / workers, count * (worker + 1) / workers};
}

// A worker's share when the records are shared by account: in runs of 64
// numbers, so that no two workers write the same cache line of a table of
// accounts.
inline unsigned worker_of(int32_t account, unsigned workers) {
  return (static_cast<uint32_t>(account) >> 6) & (workers - 1);
}

}  // namespace kastero::back_office
