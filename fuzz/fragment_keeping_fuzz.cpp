// Trailing fragments of arbitrary record files, kept in FRAGMENTS.DAT by
// keep_trailing_fragment and by the append and the removal that call it,
// one operation after another, some of them with a failing operation of
// the file system: each keeps its file's fragment, whole, with the file's
// name, its offset and the time, before anything cuts it, or, when it
// fails, leaves the side file as it was; a fragment not kept is never cut.
// Read back, the side file gives every entry kept, in order, exactly, after
// whatever it held before (damage, or the torn end of an entry a crash left).
//
// Input: the most bytes a read delivers (0: all asked), the length of what
// the side file holds before (uint16) and those bytes; then operations
// until the input ends, each: what (bits 0-1: 0 and 3 keep, 1 append, 2
// remove; bits 2-3: the file, INITIAL.DAT, KASTERO.DAT, or RECORDS with the
// record size in the next byte plus four), the operation of the file system
// that fails (0: none), the account removed (int32), the length of the
// file (uint16) and its bytes.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "files/fragments.hpp"
#include "files/little_endian.hpp"
#include "files/record_removal.hpp"
#include "fragment_bytes.hpp"
#include "fuzz_support.hpp"
#include "support/faulty_file_system.hpp"
#include "support/memory_file_system.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero::fuzzing {
namespace {

Bytes prefix(const Bytes& b, std::size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes without_account(const Bytes& file, std::size_t record_size, int32_t account) {
  Bytes kept;
  for (std::size_t at = 0; at + record_size <= file.size(); at += record_size) {
    if (load_i32(&file[at]) != account)
      kept.insert(kept.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(at + record_size));
  }
  return kept;
}

struct Target {
  const char* name;
  std::size_t record_size;
};

class Run {
 public:
  explicit Run(uint8_t read_limit) : faulty_(memory_) { memory_.set_read_limit(read_limit); }

  void leave(const Bytes& before) {
    if (!before.empty()) memory_.put(fragments_file_name, before);
    leftover_ = !before.empty();
  }

  // One operation on a file of the given bytes.
  void operate(uint8_t what, Target target, uint8_t fault_at, int32_t account, const Bytes& file) {
    memory_.put(target.name, file);
    const Bytes side_before = side();
    const std::size_t fragment = file.size() % target.record_size;
    const std::size_t whole = file.size() - fragment;
    // Every record file carries the account number in its first four bytes.
    Bytes record(target.record_size, 0x5A);
    store_i32(record.data(), account);
    const Bytes appended = [&] {
      Bytes b = prefix(file, whole);
      b.insert(b.end(), record.begin(), record.end());
      return b;
    }();
    const Bytes removed = without_account(file, target.record_size, account);
    const int op = (what & 3) == 1 ? 1 : (what & 3) == 2 ? 2 : 0;

    faulty_.reset();
    if (fault_at != 0) faulty_.fail_at(fault_at);
    const auto t0 = static_cast<uint64_t>(std::time(nullptr));
    bool done = false;
    const Folder folder(faulty_, "");
    switch (op) {
      case 0:
        done = keep_trailing_fragment(folder, target.name, target.record_size);
        break;
      case 1:
        done = append_whole_record(folder, target.name, record.data(), target.record_size);
        break;
      default:
        done = remove_account_records(folder, target.name, target.record_size, account);
        break;
    }
    const auto t1 = static_cast<uint64_t>(std::time(nullptr));
    FUZZ_CHECK(memory_.open_handles() == 0);
    FUZZ_CHECK(done || fault_at != 0);

    // The side file: as it was, or with this file's fragment after it.
    const Bytes side_now = side();
    std::optional<KeptFragment> entry;
    if (side_now != side_before) {
      FUZZ_CHECK(fragment > 0 && side_now.size() > side_before.size() &&
                 prefix(side_now, side_before.size()) == side_before);
      KeptFragment f{target.name, whole, 0,
                     Bytes(file.begin() + static_cast<std::ptrdiff_t>(whole), file.end())};
      for (uint64_t t = t0; t <= t1 && !entry; ++t) {
        f.time = t;
        Bytes e = side_before;
        const Bytes one = fragment_entry_bytes(f);
        e.insert(e.end(), one.begin(), one.end());
        if (e == side_now) entry = f;
      }
      FUZZ_CHECK(entry.has_value());
      kept_.push_back(*entry);
    }

    const Bytes now = memory_.get(target.name).value_or(Bytes{});
    if (fragment > 0 && now != file) FUZZ_CHECK(entry.has_value());  // cut only once kept
    switch (op) {
      case 0:
        // A fault may fail it before it sees there is no fragment; one that
        // failed kept nothing.
        FUZZ_CHECK(now == file);
        FUZZ_CHECK(done || !entry);
        break;
      case 1:
        if (done) {
          FUZZ_CHECK(now == appended);
        } else {
          FUZZ_CHECK(now == file || now == prefix(file, whole));
        }
        break;
      default:
        if (done) {
          FUZZ_CHECK(now == removed);
        } else {
          FUZZ_CHECK(now == file || now == removed);
        }
        break;
    }
    if (done && fragment > 0) FUZZ_CHECK(entry.has_value());
  }

  // Everything kept comes back, in order and exactly, after what the side
  // file held before; with nothing before, it is all there is.
  void read_back() {
    std::vector<KeptFragment> all;
    const bool sound =
        each_kept_fragment(Folder(memory_, ""), [&](const KeptFragment& f) { all.push_back(f); });
    FUZZ_CHECK(memory_.open_handles() == 0);
    if (!leftover_) {
      FUZZ_CHECK(sound && all.size() == kept_.size());
    }
    FUZZ_CHECK(all.size() >= kept_.size());
    const std::size_t first = all.size() - kept_.size();
    for (std::size_t i = 0; i < kept_.size(); ++i)
      FUZZ_CHECK(same_fragment(all[first + i], kept_[i]));
  }

 private:
  Bytes side() const { return memory_.get(fragments_file_name).value_or(Bytes{}); }

  MemoryFileSystem memory_;
  FaultyFileSystem faulty_;
  std::vector<KeptFragment> kept_;
  bool leftover_ = false;
};

void run(const uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  Run r(in.byte());
  const std::size_t leftover = in.byte() | std::size_t{in.byte()} << 8;
  r.leave(in.bytes(leftover));
  static const Target files[] = {{"INITIAL.DAT", 100}, {"KASTERO.DAT", 44}};
  for (int step = 0; step < 16 && !in.empty(); ++step) {
    const uint8_t what = in.byte();
    const unsigned which = (what >> 2) & 3;
    const Target target = which < 2 ? files[which] : Target{"RECORDS", std::size_t{in.byte()} + 4};
    const uint8_t fault_at = in.byte();
    const int32_t account = in.i32();
    const std::size_t length = in.byte() | std::size_t{in.byte()} << 8;
    r.operate(what, target, fault_at, account, in.bytes(length));
  }
  r.read_back();
}

}  // namespace
}  // namespace kastero::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kastero::fuzzing::run(data, size);
  return 0;
}
