#include "book/save_journal.hpp"

#include <cstring>
#include <optional>

#include "files/file_system.hpp"
#include "files/little_endian.hpp"
#include "files/open_file.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"

namespace kastero {

namespace {

// Journal layout, little-endian:
//   0  "KJN1"
//   4  kind (1 byte), 3 bytes zero
//   8  int32  account
//  12  int32  position of the rewritten record (1-based), 0 for none
//  16  uint64 whole length of INITIAL.DAT before the save
//  24  uint64 whole length of KASTERO.DAT before the save
//  32  100 bytes: the rewritten record as it was
// 132  uint32 FNV-1a of bytes 0..131
constexpr std::size_t journal_size = 136;
constexpr std::size_t checksum_offset = 132;
static_assert(32 + AccountRecord::size == checksum_offset);

using Journal = SaveJournalRecord;
static_assert(sizeof(Journal::old_record) == AccountRecord::size);

uint32_t fnv1a(const unsigned char* p, std::size_t n) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// Length of a file cut down to whole records; 0 for a missing file.
std::optional<uint64_t> whole_length(const char* name, std::size_t record_size) {
  OpenFile file(name, OpenMode::read);
  if (file.missing()) return 0;
  if (!file.ok()) return std::nullopt;
  std::int64_t length = file_system().size(file.handle());
  if (length < 0) return std::nullopt;
  return static_cast<uint64_t>(length) - static_cast<uint64_t>(length) % record_size;
}

bool read_record_at(int32_t position, unsigned char* into) {
  OpenFile file(master_file_name, OpenMode::read);
  if (!file.ok()) return false;
  return file_system().seek(file.handle(),
                            static_cast<uint64_t>(position - 1) * AccountRecord::size) &&
         read_exactly(file.handle(), into, AccountRecord::size);
}

bool write_journal(const Journal& j) {
  unsigned char bytes[journal_size] = {};
  std::memcpy(bytes, "KJN1", 4);
  bytes[4] = static_cast<unsigned char>(j.kind);
  store_i32(bytes + 8, j.account);
  store_i32(bytes + 12, j.position);
  store_u64(bytes + 16, j.master_length);
  store_u64(bytes + 24, j.ledger_length);
  std::memcpy(bytes + 32, j.old_record, sizeof j.old_record);
  store_u32(bytes + checksum_offset, fnv1a(bytes, checksum_offset));
  FileSystem& fs = file_system();
  OpenFile file(journal_file_name, OpenMode::rewrite);
  return file.ok() && fs.write(file.handle(), bytes, sizeof bytes) && fs.sync(file.handle()) &&
         file.close() && sync_working_directory();
}

// Ends the save by spoiling the journal's first byte: one byte is written
// whole or not at all, so the journal is either still whole or plainly no
// journal. False only when that byte could not be written (the journal then
// still stands); a flush that fails after it is no reason to undo a save
// whose files were each flushed.
bool clear_journal() {
  FileSystem& fs = file_system();
  OpenFile file(journal_file_name, OpenMode::update);
  if (file.missing()) return true;
  const unsigned char spoilt = 0;
  if (!file.ok() || !fs.seek(file.handle(), 0) || !fs.write(file.handle(), &spoilt, 1))
    return false;
  (void)fs.sync(file.handle());
  return true;
}

// Nothing pending: no journal, an empty one, or one that was never whole
// (the save it began had written nothing yet).
enum class Pending { none, journal, unreadable };

Pending read_journal(Journal& j) {
  OpenFile file(journal_file_name, OpenMode::read);
  if (file.missing()) return Pending::none;
  if (!file.ok()) return Pending::unreadable;
  unsigned char bytes[journal_size];
  const Filled got = read_until_full(file.handle(), bytes, journal_size);
  if (got.failed) return Pending::unreadable;
  if (got.bytes < journal_size) return Pending::none;
  if (std::memcmp(bytes, "KJN1", 4) != 0 ||
      load_u32(bytes + checksum_offset) != fnv1a(bytes, checksum_offset))
    return Pending::none;
  j.kind = static_cast<SaveKind>(bytes[4]);
  j.account = load_i32(bytes + 8);
  j.position = load_i32(bytes + 12);
  j.master_length = load_u64(bytes + 16);
  j.ledger_length = load_u64(bytes + 24);
  std::memcpy(j.old_record, bytes + 32, sizeof j.old_record);
  return Pending::journal;
}

// Cuts a file back to a length it had; never makes one longer.
bool cut_back(const char* name, uint64_t length) {
  FileSystem& fs = file_system();
  OpenFile file(name, OpenMode::update);
  if (file.missing()) return true;
  if (!file.ok()) return false;
  std::int64_t now = fs.size(file.handle());
  if (now < 0) return false;
  if (static_cast<uint64_t>(now) <= length) return true;
  return fs.truncate(file.handle(), length) && fs.sync(file.handle()) && file.close();
}

bool write_back_record(const Journal& j) {
  if (j.position <= 0) return true;
  FileSystem& fs = file_system();
  OpenFile file(master_file_name, OpenMode::update);
  // As with a file too short to hold the record: nothing to put back.
  if (file.missing()) return true;
  if (!file.ok()) return false;
  const uint64_t offset = static_cast<uint64_t>(j.position - 1) * AccountRecord::size;
  std::int64_t now = fs.size(file.handle());
  if (now < 0) return false;
  if (static_cast<uint64_t>(now) < offset + AccountRecord::size) return true;
  return fs.seek(file.handle(), offset) &&
         fs.write(file.handle(), j.old_record, AccountRecord::size) && fs.sync(file.handle()) &&
         file.close();
}

bool undo_or_finish(const Journal& j) {
  switch (j.kind) {
    case SaveKind::first_run:
      return cut_back(master_file_name, j.master_length) && remove_entries(1);
    case SaveKind::open_account:
      return cut_back(master_file_name, j.master_length) &&
             cut_back(ledger_file_name, j.ledger_length);
    case SaveKind::transaction:
      return write_back_record(j) && cut_back(ledger_file_name, j.ledger_length);
    case SaveKind::modify:
      return write_back_record(j);
    case SaveKind::close: {
      // The master record goes first; once it is gone, the entries follow.
      AccountRecord master;
      const Lookup still_open = find_account(j.account, master);
      if (still_open == Lookup::unreadable) return false;
      return still_open == Lookup::found || remove_entries(j.account);
    }
  }
  return true;  // a kind this program never writes: nothing of ours to undo
}

}  // namespace

bool recover_interrupted_save() {
  Journal j;
  switch (read_journal(j)) {
    case Pending::none:
      return true;
    case Pending::unreadable:
      return false;
    case Pending::journal:
      break;
  }
  return undo_or_finish(j) && clear_journal();
}

SaveScope::SaveScope(SaveKind kind, int32_t account, int32_t position) {
  Journal& j = journal_;
  j.kind = kind;
  j.account = account;
  j.position = position;
  const auto master_length = whole_length(master_file_name, AccountRecord::size);
  const auto ledger_length = whole_length(ledger_file_name, LedgerEntry::size);
  if (!master_length || !ledger_length) return;
  j.master_length = *master_length;
  j.ledger_length = *ledger_length;
  if (position > 0 && !read_record_at(position, j.old_record)) return;
  begun_ = open_ = write_journal(j);
}

SaveScope::~SaveScope() {
  if (open_) put_right();
}

bool SaveScope::commit() {
  if (!open_) return true;
  open_ = false;
  if (clear_journal()) return true;
  // A closing left in the journal is finished at the next start: it stands.
  if (journal_.kind == SaveKind::close) return true;
  // Anything else would be undone then, so it is undone now.
  open_ = true;
  put_right();
  return false;
}

bool SaveScope::put_right() {
  if (!open_) return true;
  open_ = false;
  // The journal on disk is whole still (it is spoilt only once a save is
  // done), so should this fail too the next start does it.
  return undo_or_finish(journal_) && clear_journal();
}

}  // namespace kastero
