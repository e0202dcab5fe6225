#pragma once
// Reads a record file from its start in segments. Each segment is cut into
// parts, one for each thread, which the threads read at once, each with a
// handle and a buffer of its own; each part's records are then dealt out to
// shards, one for each thread, and every thread takes its shard's records
// from every part, in file order. So the reading is shared among the cores,
// and so is work that must see records of a kind in order (the entries of
// one account), each core keeping to its own kinds. With a small file there
// is one thread, the calling one; with several the file system is used from
// several threads at once, which the real one allows.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "range_reader.hpp"

namespace kastero::back_office {

// The records of one shard in one part, in file order.
struct ShardRecords {
  const unsigned char* part;  // the part's records
  const uint32_t* index;      // of the shard's records in the part
  std::size_t count;
  long first;  // the file's number (from 1) of the part's first record
  std::size_t record_size;

  const unsigned char* record(std::size_t i) const { return part + index[i] * record_size; }
  long number(std::size_t i) const { return first + static_cast<long>(index[i]); }
};

// How the records are dealt out, and who takes them.
class ShardedWork {
 public:
  virtual ~ShardedWork() = default;
  // Puts in shard[i] which of `shards` shards the i-th of `count` records
  // belongs to.
  virtual void shards_of(const unsigned char* records, std::size_t count, unsigned shards,
                         uint32_t* shard) = 0;
  // On the shard's thread.
  virtual void take(unsigned shard, const ShardRecords& records) = 0;
};

// Whole records only; no more than the file's length at the start is read,
// and nothing past the first part that could not be read whole. at_start is
// told the count of threads and shards (at most `threads`, fewer for a
// small file) before any record is read.
BlockScan scan_sharded(const char* path, std::size_t record_size, unsigned threads,
                       ShardedWork& work, const std::function<void(unsigned shards)>& at_start);

}  // namespace kastero::back_office
