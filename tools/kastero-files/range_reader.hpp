#pragma once
// Reads a record file in large blocks. A large file is cut into ranges of
// whole records, each read by a thread of its own, with a handle and a
// buffer of its own, so that the records are worked on by the core that
// read them rather than handed from one core to another; a small file is
// one range, read on the calling thread. With several ranges the file
// system is used from several threads at once, which the real one allows.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kastero::back_office {

struct BlockScan {
  long records = 0;  // whole records read from the start without a gap
  bool missing = false;
  bool failed = false;       // exists but could not be opened or read to its end
  std::size_t fragment = 0;  // bytes after the last whole record
};

// `count` whole records of a range, the first of them the file's `first`-th
// (from 1). Each range's blocks come in file order.
using BlockWork = std::function<void(unsigned range, const unsigned char* records,
                                     std::size_t count, long first)>;

// A file opened for reading by several threads at once: its length at the
// start, and a handle for each thread, the first of them the one that found
// the length; closed at the end.
class ReadHandles {
 public:
  // As many threads as there are, at most, `least_bytes` of the file for each.
  ReadHandles(const char* path, unsigned threads, uint64_t least_bytes);
  ~ReadHandles();
  ReadHandles(const ReadHandles&) = delete;
  ReadHandles& operator=(const ReadHandles&) = delete;

  bool missing() const { return missing_; }
  bool failed() const { return failed_; }  // exists, but could not be opened or measured
  uint64_t length() const { return length_; }
  // 0 when the file could not be opened.
  unsigned threads() const { return static_cast<unsigned>(handles_.size()); }
  // Negative for a thread whose handle could not be opened.
  int handle(unsigned thread) const { return handles_[thread]; }

 private:
  bool missing_ = false;
  bool failed_ = false;
  uint64_t length_ = 0;
  std::vector<int> handles_;
};

class RangeReader {
 public:
  // Opens the file and cuts it into at most `threads` ranges. No more than
  // the file's length at the start is ever read.
  RangeReader(const char* path, std::size_t record_size, unsigned threads);

  unsigned ranges() const { return static_cast<unsigned>(ranges_.size()); }
  // The whole records the file had at the start; 0 when it could not be opened.
  std::size_t records() const { return records_; }

  // Reads every range, all at once, showing each block to work; once.
  void read(const BlockWork& work);

  // How the read went. Ranges after the first one that stopped short were
  // read to no purpose: what was made of them is to be dropped.
  BlockScan outcome() const;
  // The first range that stopped short, ranges() when none did.
  unsigned first_short_range() const;

 private:
  struct Range {
    uint64_t begin = 0, end = 0;  // bytes
    uint64_t stop = 0;            // where reading got to
    uint64_t position = 0;        // of the handle
    bool failed = false;
    std::unique_ptr<unsigned char[]> buffer;
  };
  void read_range(unsigned index, const BlockWork& work);

  std::size_t record_size_;
  ReadHandles file_;
  std::size_t records_ = 0;
  std::vector<Range> ranges_;
};

// Reads `size` bytes from `begin` through the handle, which stands at
// `position` and is moved only when it stands elsewhere: the count read,
// short at the file's end or on an error, which sets failed.
std::size_t read_span(int handle, uint64_t& position, uint64_t begin, std::size_t size,
                      unsigned char* buffer, bool& failed);

// Runs work(0) to work(parts - 1) at once, work(0) on the calling thread.
void run_in_parallel(unsigned parts, const std::function<void(unsigned part)>& work);

// Threads for reading a large file on this machine: one for each core, and
// no more than at_most.
unsigned reading_threads(unsigned at_most);

}  // namespace kastero::back_office
