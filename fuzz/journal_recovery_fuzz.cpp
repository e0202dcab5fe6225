// The save log KASTERO.JNL, read at every save and start, on arbitrary
// bytes beside arbitrary data files: recovery leaves everything alone
// unless the log holds a whole record where its header says the saves to
// be carried out begin; a whole one is finished or taken back exactly as it
// says, or, when it does not fit the files, refused with nothing changed;
// no file grows by more than the one record a save adds; and a second start
// changes nothing.
//
// Input: flags (bit 0: put right checksums into the header and the record,
// and the header's generation into the record, so that the fuzzer gets past
// them; bit 1: no journal; bit 2: no INITIAL.DAT; bit 3: no KASTERO.DAT;
// bit 4: shape the record's lengths and position to the files; bit 5: no
// KASTERO.LOG), the journal's length (uint16, of the bytes that follow),
// the lengths of INITIAL.DAT and KASTERO.LOG (uint16 each), then the
// journal, INITIAL.DAT, KASTERO.LOG and KASTERO.DAT.

#include <algorithm>
#include <optional>

#include "book/audit_trail.hpp"
#include "book/save_journal.hpp"
#include "files/little_endian.hpp"
#include "fuzz_support.hpp"
#include "journal_bytes.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "support/memory_file_system.hpp"

namespace kastero::fuzzing {
namespace {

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

Bytes prefix(const std::optional<Bytes>& file, uint64_t length) {
  const Bytes& b = *file;
  return Bytes(b.begin(),
               b.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(length, b.size())));
}

Bytes with(Bytes head, const unsigned char* record, std::size_t size) {
  head.insert(head.end(), record, record + size);
  return head;
}

Bytes replaced(const std::optional<Bytes>& file, int32_t position, const unsigned char* record) {
  Bytes b = *file;
  const std::size_t at = static_cast<std::size_t>(position - 1) * AccountRecord::size;
  std::copy(record, record + AccountRecord::size, b.begin() + static_cast<std::ptrdiff_t>(at));
  return b;
}

void run(const uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const uint8_t flags = in.byte();
  const std::size_t journal_length = in.byte() | std::size_t{in.byte()} << 8;
  const std::size_t master_length = in.byte() | std::size_t{in.byte()} << 8;
  const std::size_t trail_length = in.byte() | std::size_t{in.byte()} << 8;
  Bytes journal = in.bytes(journal_length);
  const Bytes master = in.bytes(master_length);
  const Bytes trail = in.bytes(trail_length);
  const Bytes ledger = in.bytes(in.rest_size());
  constexpr std::size_t record = AccountRecord::size;
  constexpr std::size_t entry = LedgerEntry::size;
  if ((flags & 1) && journal.size() >= log_header_size) {
    store_u32(&journal[log_header_checksum_offset],
              fnv(journal.data(), log_header_checksum_offset, log_header_checksum_offset));
  }
  const std::size_t rec = journal_record_offset(journal);
  if ((flags & 16) && rec != 0) {
    // Lengths and a position the files can hold, so that the fuzzer reaches
    // the writes rather than the refusal.
    unsigned char* r = &journal[rec];
    const uint64_t whole_master = master.size() / record * record;
    const uint64_t whole_ledger = ledger.size() / entry * entry;
    store_i32(r + 20, whole_master == 0 ? 0 : 1 + r[20] % (whole_master / record));
    store_u32(r + 24, static_cast<uint32_t>(whole_master));
    store_u32(r + 28, 0);
    store_u32(r + 32, static_cast<uint32_t>(whole_ledger));
    store_u32(r + 36, 0);
    const std::size_t cut = trail.empty() ? 0 : r[284] % (trail.size() + 1);
    store_u32(r + 284, static_cast<uint32_t>(trail.size() - cut));
    store_u32(r + 288, 0);
    // A line that fits the bytes there are, its checksum after it.
    const std::size_t left = journal.size() - rec;
    const std::size_t room = left >= journal_fixed_size + 4 ? left - journal_fixed_size - 4 : 0;
    store_u32(r + journal_line_length_offset,
              static_cast<uint32_t>(
                  std::min<std::size_t>(load_u32(r + journal_line_length_offset) % 64, room)));
  }
  if ((flags & 1) && rec != 0) {
    std::copy(journal.begin() + 8, journal.begin() + 16,
              journal.begin() + static_cast<std::ptrdiff_t>(rec + journal_generation_offset));
    if (const std::size_t at = journal_checksum_offset(journal)) {
      store_u32(&journal[at], journal_checksum(journal, rec, at));
    }
  }

  MemoryFileSystem memory;
  if (!(flags & 2)) memory.put(journal_file_name, journal);
  if (!(flags & 4)) memory.put(master_file_name, master);
  if (!(flags & 8)) memory.put(ledger_file_name, ledger);
  if (!(flags & 32)) memory.put(trail_file_name, trail);
  const Folder folder(memory, "");

  const std::optional<Bytes> master_before = memory.get(master_file_name);
  const std::optional<Bytes> ledger_before = memory.get(ledger_file_name);
  const std::optional<Bytes> trail_before = memory.get(trail_file_name);
  const bool recovered = recover_interrupted_save(folder);
  const std::optional<Bytes> master_after = memory.get(master_file_name);
  const std::optional<Bytes> ledger_after = memory.get(ledger_file_name);
  const std::optional<Bytes> trail_after = memory.get(trail_file_name);
  FUZZ_CHECK(memory.open_handles() == 0);

  const bool whole = !(flags & 2) && is_whole_journal(journal);
  if (!whole) {
    // Nothing in this folder ever fails: a start that refused here would
    // refuse on a healthy disk, and the program would never run again.
    FUZZ_CHECK(recovered);
    FUZZ_CHECK(master_after == master_before && ledger_after == ledger_before &&
               trail_after == trail_before);
    return;
  }
  if (!recovered) {
    // A journal that does not fit these files is refused, and refused whole.
    FUZZ_CHECK(master_after == master_before && ledger_after == ledger_before &&
               trail_after == trail_before);
    FUZZ_CHECK(memory.get(journal_file_name) == journal);
    return;
  }
  const unsigned char* r = &journal[rec];
  const auto kind = static_cast<WriteKind>(r[4]);
  const bool back = r[5] == 'U';
  const int32_t account = load_i32(r + 16);
  const int32_t position = load_i32(r + 20);
  const uint64_t master_was = load_u64(r + 24);
  const uint64_t ledger_was = load_u64(r + 32);
  const unsigned char* old_record = r + 40;
  const unsigned char* new_record = r + 140;
  const unsigned char* new_entry = r + 240;
  const uint64_t trail_was = load_u64(r + 284);
  const std::size_t line_length = load_u32(r + journal_line_length_offset);
  const unsigned char* line = r + journal_fixed_size;
  // The trail: the line after what the save found, once; or, taken back,
  // what it found. A kind that removes only cannot be taken back.
  const bool removes_only =
      kind == WriteKind::close || kind == WriteKind::first_run || kind == WriteKind::clear_entries;
  const bool known = kind >= WriteKind::first_run && kind <= WriteKind::stock;
  // The program never journals a line with a removal of its own
  // (first_run, clear_entries): one that a journal claims is not written.
  const bool carries_line =
      known && kind != WriteKind::first_run && kind != WriteKind::clear_entries;
  if (known && !carries_line) FUZZ_CHECK(trail_after == trail_before);
  if (carries_line && line_length > 0) {
    if (back && !removes_only) {
      FUZZ_CHECK(!trail_before || trail_after == prefix(trail_before, trail_was));
    } else {
      FUZZ_CHECK(trail_after ==
                 with(trail_before ? prefix(trail_before, trail_was) : Bytes{}, line, line_length));
    }
  }
  // No file grows by more than the one record a save adds (said so that a
  // journal's length near 2^64 cannot wrap the bound round).
  FUZZ_CHECK(length(master_after) <= record ||
             length(master_after) - record <=
                 std::max<uint64_t>(length(master_before), master_was));
  FUZZ_CHECK(length(ledger_after) <= entry ||
             length(ledger_after) - entry <= std::max<uint64_t>(length(ledger_before), ledger_was));
  switch (kind) {
    case WriteKind::open_account:
      if (back) {
        FUZZ_CHECK(!master_before || master_after == prefix(master_before, master_was));
        FUZZ_CHECK(!ledger_before || ledger_after == prefix(ledger_before, ledger_was));
      } else {
        FUZZ_CHECK(master_after == with(master_before ? prefix(master_before, master_was) : Bytes{},
                                        new_record, record));
        FUZZ_CHECK(ledger_after == with(ledger_before ? prefix(ledger_before, ledger_was) : Bytes{},
                                        new_entry, entry));
      }
      break;
    case WriteKind::transaction:
      FUZZ_CHECK(master_after == replaced(master_before, position, back ? old_record : new_record));
      if (back) {
        FUZZ_CHECK(!ledger_before || ledger_after == prefix(ledger_before, ledger_was));
      } else {
        FUZZ_CHECK(ledger_after == with(ledger_before ? prefix(ledger_before, ledger_was) : Bytes{},
                                        new_entry, entry));
      }
      break;
    case WriteKind::modify:
      FUZZ_CHECK(master_after == replaced(master_before, position, back ? old_record : new_record));
      FUZZ_CHECK(ledger_after == ledger_before);
      break;
    case WriteKind::close:
      FUZZ_CHECK(!has_account(master_after, account));
      FUZZ_CHECK(!has_entry_of(ledger_after, account));
      break;
    case WriteKind::first_run:
      FUZZ_CHECK(!has_account(master_after, 1));
      FUZZ_CHECK(!has_entry_of(ledger_after, 1));
      break;
    case WriteKind::clear_entries:
      FUZZ_CHECK(!has_entry_of(ledger_after, account));
      break;
    case WriteKind::stock:
      FUZZ_CHECK(master_after == master_before && ledger_after == ledger_before);
      break;
    default:
      FUZZ_CHECK(master_after == master_before && ledger_after == ledger_before);
      break;
  }

  // Done is done: the log's header points past the record, and a second
  // start finds nothing.
  const std::optional<Bytes> spent = memory.get(journal_file_name);
  FUZZ_CHECK(!spent || !is_whole_journal(*spent));
  FUZZ_CHECK(recover_interrupted_save(folder));
  FUZZ_CHECK(memory.get(master_file_name) == master_after);
  FUZZ_CHECK(memory.get(ledger_file_name) == ledger_after);
}

}  // namespace
}  // namespace kastero::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kastero::fuzzing::run(data, size);
  return 0;
}
