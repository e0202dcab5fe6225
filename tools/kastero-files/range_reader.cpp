/*
 * Reads a file of fixed-size records in parallel. ReadHandles measures the file and opens a handle
 * for each thread, and RangeReader cuts the length into ranges on record boundaries. read runs
 * read_range for each range on its own thread, which passes blocks to the caller's work and notes
 * in stop how far it got. After read has returned, outcome adds up the ranges as far as the first
 * that stopped short.
 */
#include "range_reader.hpp"

#include <algorithm>
#include <thread>

#include "files/file_system.hpp"

namespace kastero::back_office {

namespace {

// Fits the cache of one core, with room for what the work looks up.
constexpr std::size_t block_bytes = std::size_t{1} << 18;
// Below this a thread of its own costs more than it saves.
constexpr uint64_t least_range_bytes = uint64_t{4} << 20;

}  // namespace

ReadHandles::ReadHandles(const char* path, unsigned threads, uint64_t least_bytes) {
  FileSystem& fs = file_system();
  const int first = fs.open(path, OpenMode::read);
  if (first < 0) {
    missing_ = first == no_such_file;
    failed_ = !missing_;
    return;
  }
  const std::int64_t length = fs.size(first);
  if (length < 0) {
    failed_ = true;
    fs.close(first);
    return;
  }
  length_ = static_cast<uint64_t>(length);
  // At least 1, as clamp needs its upper bound no lower than its lower one. With 4 MiB as
  // least_bytes, a 10 MiB file gets 2 handles even if 8 threads are asked for.
  const uint64_t most = std::max<uint64_t>(1, length_ / least_bytes);
  handles_.resize(static_cast<std::size_t>(std::clamp<uint64_t>(threads, 1, most)));
  handles_[0] = first;
  // A failure here does not set failed_; the negative handle marks only its own range as failed.
  for (std::size_t t = 1; t < handles_.size(); ++t) handles_[t] = fs.open(path, OpenMode::read);
}

ReadHandles::~ReadHandles() {
  for (int handle : handles_)
    if (handle >= 0) file_system().close(handle);
}

RangeReader::RangeReader(const char* path, std::size_t record_size, unsigned threads)
    : record_size_(record_size), file_(path, threads, least_range_bytes) {
  const uint64_t bytes = file_.length();
  records_ = static_cast<std::size_t>(bytes / record_size);
  const unsigned count = file_.threads();
  ranges_.resize(count);
  // Multiplying before dividing spreads the records evenly: 10 records in 3 ranges begin at
  // records 0, 3 and 6. The last range runs to the file's length and so takes in a trailing
  // fragment. A file that could not be opened has no ranges, and the loop does not run.
  for (unsigned r = 0; r < count; ++r) {
    Range& range = ranges_[r];
    range.begin = records_ * r / count * record_size;
    range.end = r + 1 == count ? bytes : records_ * (r + 1) / count * record_size;
    range.stop = range.end;
    range.failed = file_.handle(r) < 0;
  }
}

void RangeReader::read(const BlockWork& work) {
  // Capturing by reference holds because run_in_parallel joins its threads before it returns.
  run_in_parallel(ranges(), [&](unsigned r) { read_range(r, work); });
}

void RangeReader::read_range(unsigned index, const BlockWork& work) {
  Range& range = ranges_[index];
  if (range.failed) {  // its handle could not be opened
    range.stop = range.begin;
    return;
  }
  // Rounded down to whole records so that no record straddles two blocks; records of 100 bytes
  // give 262100.
  const std::size_t capacity = block_bytes / record_size_ * record_size_;
  if (!range.buffer) range.buffer = std::make_unique<unsigned char[]>(capacity);
  uint64_t at = range.begin;
  while (at < range.stop) {
    const auto wanted = static_cast<std::size_t>(std::min<uint64_t>(range.stop - at, capacity));
    const std::size_t got = read_span(file_.handle(index), range.position, at, wanted,
                                      range.buffer.get(), range.failed);
    // at is a multiple of the record size here, so the division is exact: at 262100 with 100-byte
    // records the block starts with record 2622.
    if (const std::size_t count = got / record_size_; count > 0)
      work(index, range.buffer.get(), count, static_cast<long>(at / record_size_) + 1);
    at += got;
    if (got < wanted) break;
  }
  // Includes the bytes of a fragment; a stop below end marks the range as short.
  range.stop = at;
}

std::size_t read_span(int handle, uint64_t& position, uint64_t begin, std::size_t size,
                      unsigned char* buffer, bool& failed) {
  FileSystem& fs = file_system();
  // Blocks of a range follow one another, so the seek is needed only for the first, and not even
  // then at the file's start.
  if (position != begin) {
    if (!fs.seek(handle, begin)) {
      failed = true;
      return 0;
    }
    position = begin;
  }
  std::size_t filled = 0;
  // One read may return less than was asked for; only 0 or an error ends the loop.
  while (filled < size) {
    const std::ptrdiff_t n = fs.read(handle, buffer + filled, size - filled);
    if (n < 0) failed = true;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  position += filled;
  return filled;
}

unsigned RangeReader::first_short_range() const {
  unsigned r = 0;
  while (r < ranges() && !ranges_[r].failed && ranges_[r].stop == ranges_[r].end) ++r;
  return r;
}

BlockScan RangeReader::outcome() const {
  BlockScan scan;
  scan.missing = file_.missing();
  scan.failed = file_.failed();
  const unsigned short_range = first_short_range();
  // Records past a gap do not count: if the second of three ranges stops short, the first and what
  // was read of the second are added, and the third is dropped.
  for (unsigned r = 0; r < ranges() && r <= short_range; ++r) {
    const Range& range = ranges_[r];
    const uint64_t got = range.stop - range.begin;
    scan.records += static_cast<long>(got / record_size_);
    // A trailing fragment is only ever found where reading ended.
    if (r == short_range || r + 1 == ranges()) {
      scan.failed = scan.failed || range.failed;
      scan.fragment = static_cast<std::size_t>(got % record_size_);
    }
  }
  return scan;
}

void run_in_parallel(unsigned parts, const std::function<void(unsigned part)>& work) {
  std::vector<std::thread> threads;
  threads.reserve(parts > 0 ? parts - 1 : 0);
  // Each thread gets its own copy of work, so results must go through references or pointers it
  // holds.
  for (unsigned p = 1; p < parts; ++p) threads.emplace_back(work, p);
  if (parts > 0) work(0);
  for (std::thread& t : threads) t.join();
}

unsigned reading_threads(unsigned at_most) {
  // hardware_concurrency may return 0 when the number is unknown, which counts as one core.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(cores, at_most);
}

}  // namespace kastero::back_office
