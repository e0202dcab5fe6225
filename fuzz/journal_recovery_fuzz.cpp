// The save journal KASTERO.JNL, read at every start, on arbitrary bytes
// beside arbitrary data files: recovery succeeds, never makes a data file
// longer, leaves everything alone unless the journal is whole, puts back
// what a whole journal says, and a second start changes nothing.
//
// Input: flags (bit 0: put a right checksum into the journal, so that the
// fuzzer gets past it; bit 1: no journal; bit 2: no INITIAL.DAT; bit 3: no
// KASTERO.DAT), the journal's length (0..255, of the bytes that follow),
// the length of INITIAL.DAT (uint16), then the journal, INITIAL.DAT and
// KASTERO.DAT.

#include <algorithm>
#include <optional>

#include "files/little_endian.hpp"
#include "fuzz_support.hpp"
#include "journal_bytes.hpp"
#include "ledger/ledger_file.hpp"
#include "book/save_journal.hpp"
#include "master/master_file.hpp"
#include "memory_file_system.hpp"

namespace kastero::fuzzing {
namespace {

uint64_t load_u64(const unsigned char* p) {
  return uint64_t{load_u32(p)} | uint64_t{load_u32(p + 4)} << 32;
}

Bytes take(InputReader& in, std::size_t n) {
  n = std::min(n, in.rest_size());
  Bytes out(in.rest(), in.rest() + n);
  for (std::size_t i = 0; i < n; ++i) in.byte();
  return out;
}

bool has_entry_of(const std::optional<Bytes>& ledger, int32_t account) {
  if (!ledger) return false;
  const std::size_t size = LedgerEntry::size;
  for (std::size_t at = 0; at + size <= ledger->size(); at += size) {
    if (load_i32(&(*ledger)[at]) == account) return true;
  }
  return false;
}

bool has_account(const std::optional<Bytes>& master, int32_t account) {
  if (!master) return false;
  const std::size_t size = AccountRecord::size;
  for (std::size_t at = 0; at + size <= master->size(); at += size) {
    if (load_i32(&(*master)[at]) == account) return true;
  }
  return false;
}

std::size_t length(const std::optional<Bytes>& file) {
  return file ? file->size() : 0;
}

void run(const uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const uint8_t flags = in.byte();
  const std::size_t journal_length = in.byte();
  const std::size_t master_length = in.byte() | std::size_t{in.byte()} << 8;
  Bytes journal = take(in, journal_length);
  const Bytes master = take(in, master_length);
  const Bytes ledger = take(in, in.rest_size());
  if ((flags & 1) && journal.size() >= journal_size) {
    store_u32(&journal[journal_checksum_offset], fnv1a(journal.data(), journal_checksum_offset));
  }

  MemoryFileSystem memory;
  if (!(flags & 2)) memory.put(journal_file_name, journal);
  if (!(flags & 4)) memory.put(master_file_name, master);
  if (!(flags & 8)) memory.put(ledger_file_name, ledger);
  bind_file_system(&memory);

  const std::optional<Bytes> master_before = memory.get(master_file_name);
  const std::optional<Bytes> ledger_before = memory.get(ledger_file_name);
  // Nothing in this folder ever fails: a start that refused here would
  // refuse on a healthy disk, and the program would never run again.
  FUZZ_CHECK(recover_interrupted_save());
  const std::optional<Bytes> master_after = memory.get(master_file_name);
  const std::optional<Bytes> ledger_after = memory.get(ledger_file_name);
  FUZZ_CHECK(memory.open_handles() == 0);
  // Recovery takes back; it never adds.
  FUZZ_CHECK(length(master_after) <= length(master_before));
  FUZZ_CHECK(length(ledger_after) <= length(ledger_before));
  FUZZ_CHECK(master_after.has_value() == master_before.has_value());

  const bool whole = !(flags & 2) && is_whole_journal(journal);
  if (!whole) {
    FUZZ_CHECK(master_after == master_before && ledger_after == ledger_before);
  } else {
    const auto kind = static_cast<SaveKind>(journal[4]);
    const int32_t account = load_i32(&journal[8]);
    const int32_t position = load_i32(&journal[12]);
    const uint64_t master_was = load_u64(&journal[16]);
    const uint64_t ledger_was = load_u64(&journal[24]);
    const std::size_t record = AccountRecord::size;
    // A file the journal says was shorter is cut back to that length.
    auto cut_back = [](const std::optional<Bytes>& after, const std::optional<Bytes>& before,
                       uint64_t was) {
      return length(after) == std::min<uint64_t>(length(before), was);
    };
    switch (kind) {
      case SaveKind::first_run:
        FUZZ_CHECK(cut_back(master_after, master_before, master_was));
        FUZZ_CHECK(!has_entry_of(ledger_after, 1));
        break;
      case SaveKind::open_account:
        FUZZ_CHECK(cut_back(master_after, master_before, master_was));
        FUZZ_CHECK(cut_back(ledger_after, ledger_before, ledger_was));
        break;
      case SaveKind::transaction:
      case SaveKind::modify:
        // The rewritten record is the one the journal kept, where it is whole.
        if (position > 0 && master_after &&
            static_cast<uint64_t>(position) * record <= master_after->size()) {
          const auto at = master_after->begin() +
                          static_cast<std::ptrdiff_t>(static_cast<uint64_t>(position - 1) * record);
          FUZZ_CHECK(std::equal(at, at + static_cast<std::ptrdiff_t>(record), &journal[32]));
        }
        if (kind == SaveKind::transaction) {
          FUZZ_CHECK(cut_back(ledger_after, ledger_before, ledger_was));
        }
        break;
      case SaveKind::close:
        // A closing whose master record is gone is finished.
        if (!has_account(master_after, account)) FUZZ_CHECK(!has_entry_of(ledger_after, account));
        break;
      default:
        FUZZ_CHECK(master_after == master_before && ledger_after == ledger_before);
        break;
    }
  }

  // Done is done: the journal is spent, and a second start finds nothing.
  const std::optional<Bytes> spent = memory.get(journal_file_name);
  FUZZ_CHECK(!spent || !is_whole_journal(*spent));
  FUZZ_CHECK(recover_interrupted_save());
  FUZZ_CHECK(memory.get(master_file_name) == master_after);
  FUZZ_CHECK(memory.get(ledger_file_name) == ledger_after);
  bind_file_system(nullptr);
}

}  // namespace
}  // namespace kastero::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kastero::fuzzing::run(data, size);
  return 0;
}
