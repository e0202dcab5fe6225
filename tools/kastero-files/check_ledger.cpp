// check, second pass: every entry of KASTERO.DAT.
//
// An entry is checked against its account's earlier ones, so each
// account's entries must be taken in file order; on one thread that takes
// several times as long as reading the file, most of it waiting for the
// accounts' states, far more than the cache holds. So a large ledger is read
// and checked by several threads in steps: in each, every thread reads a
// part of the next stretch of the file with a handle of its own, and deals
// the part's entries out to shares of the accounts, one share for each
// thread; then each thread checks its share's entries of every part, part
// after part, before all go on to the next stretch.

#include <algorithm>
#include <barrier>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "check.hpp"
#include "entry_checker.hpp"
#include "files/little_endian.hpp"
#include "files/open_file.hpp"
#include "ledger/ledger_file.hpp"

namespace kastero::back_office {

namespace {

// A thread's part of a stretch: whole entries, and few enough to be still
// in the cache when the other threads check theirs.
constexpr std::size_t part_bytes = 11915 * LedgerEntry::size;  // about 512 KiB
// Below this much of the file for each, a thread costs more than it saves.
constexpr std::int64_t least_bytes_per_thread = std::int64_t{2} << 20;
// How many of its entries ahead a share asks for an account's state; for
// the entry itself, twice as many.
constexpr std::size_t prefetch_distance = 16;

// In runs of 64 numbers, so that shares seldom write to one cache line of
// the accounts' states; the runs mixed, then scaled to the count of shares.
unsigned share_of(int32_t account, unsigned shares) {
  const uint32_t run = static_cast<uint32_t>(account) >> 6;
  return static_cast<unsigned>((uint64_t{run * 0x9E3779B1u} * shares) >> 32);
}

// What one thread read of a stretch, dealt out by share.
struct Part {
  std::unique_ptr<unsigned char[]> bytes =
      std::make_unique_for_overwrite<unsigned char[]>(part_bytes);
  std::size_t wanted = 0, got = 0;
  bool failed = false;
  long first = 0;                             // the number of its first entry
  std::vector<std::vector<uint32_t>> shares;  // the places of each share's entries, in order
  bool whole() const { return got == wanted && !failed; }
};

// Reads `wanted` bytes from `begin`, which the handle stands at unless
// `position` says otherwise.
void read_part(FileSystem& fs, int handle, uint64_t& position, uint64_t begin, Part& part) {
  if (handle < 0) {
    part.failed = true;
    return;
  }
  if (position != begin && !fs.seek(handle, begin)) {
    part.failed = true;
    return;
  }
  position = begin;
  while (part.got < part.wanted) {
    const std::ptrdiff_t n = fs.read(handle, part.bytes.get() + part.got, part.wanted - part.got);
    if (n < 0) part.failed = true;
    if (n <= 0) break;
    part.got += static_cast<std::size_t>(n);
  }
  position += part.got;
}

void deal(Part& part, unsigned shares) {
  for (auto& share : part.shares) share.clear();
  for (std::size_t i = 0; i < part.got / LedgerEntry::size; ++i) {
    const int32_t account = record_account(part.bytes.get() + i * LedgerEntry::size);
    part.shares[share_of(account, shares)].push_back(static_cast<uint32_t>(i));
  }
}

void check_share(const Part& part, unsigned share, AccountIndex* index, EntryChecker& checker) {
  const std::vector<uint32_t>& places = part.shares[share];
  const auto record = [&](std::size_t k) {
    return part.bytes.get() + places[k] * LedgerEntry::size;
  };
  LedgerEntry e;
  for (std::size_t k = 0; k < places.size(); ++k) {
    // The part was read on another core: each entry is asked for well
    // ahead, and its account's state once it has come. (Here and not in
    // the index: GCC drops an inline function that only prefetches.)
    if (k + 2 * prefetch_distance < places.size()) {
      const unsigned char* ahead = record(k + 2 * prefetch_distance);
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + LedgerEntry::size - 1);
    }
    if (index != nullptr && k + prefetch_distance < places.size())
      if (const AccountState* s = index->place_of(record_account(record(k + prefetch_distance))))
        __builtin_prefetch(s);
    e = decode_entry(record(k));
    checker.check(e, part.first + static_cast<long>(places[k]));
  }
}

}  // namespace

FileScan check_ledger_file(const RecordFile& file, AccountIndex* index, Findings& findings,
                           unsigned threads) {
  FileScan scan;
  const bool in_memory = file.in_memory();
  std::optional<OpenFile> first;
  std::int64_t length = 0;
  if (in_memory) {
    length = static_cast<std::int64_t>(file.bytes().size());
    scan.missing = file.missing_image();
  } else {
    first.emplace(file.folder(), file.file_name(), OpenMode::read);
    length = first->ok() ? first->size() : -1;
    if (length < 0) {
      scan.missing = first->missing();
      scan.failed = !scan.missing;
    }
  }
  if (length < 0 || scan.missing) {
    check_file_end(DataFile::ledger, scan, findings);
    return scan;
  }
  // No more than the file's length at the start is read.
  const auto count = static_cast<unsigned>(
      std::clamp<std::int64_t>(length / least_bytes_per_thread, 1, std::max(threads, 1u)));
  std::vector<std::unique_ptr<OpenFile>> handles;  // each thread's but the first's
  if (!in_memory)
    for (unsigned t = 1; t < count; ++t)
      handles.push_back(
          std::make_unique<OpenFile>(file.folder(), file.file_name(), OpenMode::read));
  std::vector<Part> parts(count);
  for (Part& p : parts) p.shares.resize(count);
  std::vector<Findings> found(count);  // each share's
  std::vector<EntryChecker> checkers;
  checkers.reserve(count);
  for (Findings& f : found) checkers.emplace_back(index, f);

  const uint64_t stretch = uint64_t{part_bytes} * count;
  const uint64_t stretches = (static_cast<uint64_t>(length) + stretch - 1) / stretch;
  std::barrier step(count);
  const auto work = [&](unsigned t) {
    const int handle = in_memory ? -1 : t == 0 ? first->handle() : handles[t - 1]->handle();
    uint64_t position = 0;
    for (uint64_t k = 0; k < stretches; ++k) {
      Part& mine = parts[t];
      const uint64_t begin = k * stretch + t * uint64_t{part_bytes};
      mine.first = static_cast<long>(begin / LedgerEntry::size) + 1;
      mine.wanted = begin < static_cast<uint64_t>(length)
                        ? static_cast<std::size_t>(std::min<uint64_t>(length - begin, part_bytes))
                        : 0;
      mine.got = 0;
      if (mine.wanted > 0 && in_memory) {
        std::memcpy(mine.bytes.get(), file.bytes().data() + begin, mine.wanted);
        mine.got = mine.wanted;
      } else if (mine.wanted > 0) {
        read_part(file.folder().fs(), handle, position, begin, mine);
      }
      deal(mine, count);
      step.arrive_and_wait();
      // Up to and with the first part that could not be read whole; every
      // thread comes to the same end.
      bool stop = k + 1 == stretches;
      for (const Part& p : parts) {
        if (p.wanted == 0) break;
        check_share(p, t, index, checkers[t]);
        if (t == 0) {
          scan.records += static_cast<long>(p.got / LedgerEntry::size);
          scan.fragment = p.got % LedgerEntry::size;
          scan.failed = p.failed;
        }
        if (!p.whole()) {
          stop = true;
          break;
        }
      }
      step.arrive_and_wait();
      if (stop) return;
    }
  };
  std::vector<std::jthread> helpers;
  for (unsigned t = 1; t < count; ++t) helpers.emplace_back(work, t);
  work(0);
  helpers.clear();
  for (Findings& f : found) findings.merge(std::move(f));
  check_file_end(DataFile::ledger, scan, findings);
  return scan;
}

}  // namespace kastero::back_office
