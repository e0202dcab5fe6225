#include "book/save_journal.hpp"

#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "book/audit_trail.hpp"
#include "files/file_system.hpp"
#include "files/little_endian.hpp"
#include "files/open_file.hpp"
#include "files/record_removal.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"

namespace kastero {

namespace {

// Journal layout, little-endian:
//   0  "KJN3"
//   4  kind (1 byte)
//   5  state (1 byte): 'R' to be finished, 'U' to be taken back
//   6  2 bytes zero
//   8  int32  account
//  12  int32  position of the rewritten master record (1-based), 0 for none
//  16  uint64 whole length of INITIAL.DAT before the save
//  24  uint64 whole length of KASTERO.DAT before the save
//  32  100 bytes: the rewritten master record as it was
// 132  100 bytes: the master record written
// 232  44 bytes: the ledger entry appended
// 276  uint64 length of KASTERO.LOG before the save, to its last whole line
// 284  uint32 length n of the trail's line (0: the save writes none)
// 288  n bytes: the line, with its newline
// 288+n  uint32 FNV-1a of every byte before it but the state
//
// The state is left out of the checksum so that turning a save to be taken
// back is a write of one byte, which lands whole or not at all; so is the
// end of a save, which spoils the first byte.
constexpr std::size_t state_offset = 5;
constexpr std::size_t old_record_offset = 32;
constexpr std::size_t new_record_offset = old_record_offset + AccountRecord::size;
constexpr std::size_t new_entry_offset = new_record_offset + AccountRecord::size;
constexpr std::size_t trail_length_offset = new_entry_offset + LedgerEntry::size;
constexpr std::size_t line_length_offset = trail_length_offset + 8;
constexpr std::size_t fixed_size = line_length_offset + 4;
static_assert(trail_length_offset == 276 && fixed_size == 288);
// Far above the line of any closing a counter makes; a longer one is no
// journal this program wrote.
constexpr uint32_t longest_line = 1u << 30;

constexpr unsigned char to_finish = 'R';
constexpr unsigned char to_take_back = 'U';

using Bytes = std::vector<unsigned char>;

uint32_t checksum(const unsigned char* bytes, std::size_t size) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    if (i != state_offset) h = (h ^ bytes[i]) * 16777619u;
  }
  return h;
}

Bytes encode_journal(const SavePlan& p) {
  Bytes bytes(fixed_size + p.trail_line.size() + 4, 0);
  std::memcpy(bytes.data(), "KJN3", 4);
  bytes[4] = static_cast<unsigned char>(p.kind);
  bytes[state_offset] = to_finish;
  store_i32(&bytes[8], p.account);
  store_i32(&bytes[12], p.position);
  store_u64(&bytes[16], p.master_length);
  store_u64(&bytes[24], p.ledger_length);
  encode(p.old_record, &bytes[old_record_offset]);
  encode(p.new_record, &bytes[new_record_offset]);
  encode(p.new_entry, &bytes[new_entry_offset]);
  store_u64(&bytes[trail_length_offset], p.trail_length);
  store_u32(&bytes[line_length_offset], static_cast<uint32_t>(p.trail_line.size()));
  std::memcpy(&bytes[fixed_size], p.trail_line.data(), p.trail_line.size());
  const std::size_t end = fixed_size + p.trail_line.size();
  store_u32(&bytes[end], checksum(bytes.data(), end));
  return bytes;
}

SavePlan decode_journal(const unsigned char* bytes) {
  SavePlan p;
  p.kind = static_cast<SaveKind>(bytes[4]);
  p.account = load_i32(bytes + 8);
  p.position = load_i32(bytes + 12);
  p.master_length = load_u64(bytes + 16);
  p.ledger_length = load_u64(bytes + 24);
  p.old_record = decode_account(bytes + old_record_offset);
  p.new_record = decode_account(bytes + new_record_offset);
  p.new_entry = decode_entry(bytes + new_entry_offset);
  p.trail_length = load_u64(bytes + trail_length_offset);
  const uint32_t line = load_u32(bytes + line_length_offset);
  p.trail_line.assign(reinterpret_cast<const char*>(bytes + fixed_size), line);
  return p;
}

// A save whose data is only ever removed, never written in place: it can
// be finished but not taken back.
bool removes_only(SaveKind kind) {
  return kind == SaveKind::first_run || kind == SaveKind::close || kind == SaveKind::clear_entries;
}

// ------------------------------------------------------------------ the journal

enum class Written { whole, torn, standing };

// Puts the journal on stable storage: whole; torn (it never got in whole,
// so it is no journal); or standing unflushed, when only the flush failed
// or no flush was asked for. `created` tells a journal made anew, whose
// name needs the folder flushed too.
Written write_journal(const SavePlan& plan, bool flush = true, bool* made = nullptr) {
  const Bytes bytes = encode_journal(plan);
  FileSystem& fs = file_system();
  // Made once and kept: later saves write over it in place.
  bool created = false;
  {
    const OpenFile probe(journal_file_name, OpenMode::update);
    created = probe.missing();
  }
  OpenFile file(journal_file_name, created ? OpenMode::rewrite : OpenMode::update);
  if (made != nullptr) *made = created;
  if (!file.ok() || !fs.seek(file.handle(), 0) ||
      !fs.write(file.handle(), bytes.data(), bytes.size()))
    return Written::torn;
  if (!flush) return Written::standing;
  if (!fs.sync(file.handle()) || (created && !sync_working_directory())) return Written::standing;
  return Written::whole;
}

// Writes one byte of the journal; flushed when asked.
bool write_journal_byte(std::size_t offset, unsigned char byte, bool flush) {
  FileSystem& fs = file_system();
  OpenFile file(journal_file_name, OpenMode::update);
  if (file.missing()) return true;
  return file.ok() && fs.seek(file.handle(), offset) && fs.write(file.handle(), &byte, 1) &&
         (!flush || fs.sync(file.handle()));
}

// Ends a save by spoiling the journal's first byte: it is no journal then.
bool clear_journal(bool flush) {
  return write_journal_byte(0, 0, flush);
}

bool mark_to_take_back() {
  return write_journal_byte(state_offset, to_take_back, true);
}

enum class Pending { none, journal, unreadable };

// Nothing pending: no journal, or one that was never whole or was ended.
Pending read_journal(SavePlan& plan, unsigned char& state, const char* path = journal_file_name) {
  OpenFile file(path, OpenMode::read);
  if (file.missing()) return Pending::none;
  if (!file.ok()) return Pending::unreadable;
  Bytes bytes(fixed_size);
  Filled got = read_until_full(file.handle(), bytes.data(), fixed_size);
  if (got.failed) return Pending::unreadable;
  if (got.bytes < fixed_size || std::memcmp(bytes.data(), "KJN3", 4) != 0) return Pending::none;
  const uint32_t line = load_u32(&bytes[line_length_offset]);
  // A line longer than the file holds is no journal either, and never
  // makes room for itself.
  const std::int64_t length = file_system().size(file.handle());
  if (length < 0) return Pending::unreadable;
  if (line > longest_line || fixed_size + uint64_t{line} + 4 > static_cast<uint64_t>(length))
    return Pending::none;
  bytes.resize(fixed_size + line + 4);
  got = read_until_full(file.handle(), &bytes[fixed_size], line + 4);
  if (got.failed) return Pending::unreadable;
  if (got.bytes < line + 4 ||
      load_u32(&bytes[fixed_size + line]) != checksum(bytes.data(), fixed_size + line))
    return Pending::none;
  plan = decode_journal(bytes.data());
  state = bytes[state_offset];
  return Pending::journal;
}

// ---------------------------------------------------------------- the data writes

// The length of a data file, 0 for a missing one; nothing when unreadable.
std::optional<uint64_t> length_of(const char* name) {
  OpenFile file(name, OpenMode::read);
  if (file.missing()) return 0;
  if (!file.ok()) return std::nullopt;
  const std::int64_t length = file_system().size(file.handle());
  if (length < 0) return std::nullopt;
  return static_cast<uint64_t>(length);
}

// One data file held open for a save's writes.
class DataFile {
 public:
  explicit DataFile(const char* name) : name_(name) {}
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  ~DataFile() {
    if (handle_ >= 0) (void)file_system().close(handle_);
  }

  // Cut to `length` (a fragment, or a write that was begun) and the record
  // written at its end; the file is made when it is missing.
  bool append_at(uint64_t length, const unsigned char* record, std::size_t size) {
    FileSystem& fs = file_system();
    created_ = length == 0;
    if (!open(OpenMode::append)) return false;
    const std::int64_t now = fs.size(handle_);
    // Shorter than the save found it: these are not the files it was for.
    if (now < 0 || static_cast<uint64_t>(now) < length) return false;
    if (static_cast<uint64_t>(now) != length && !fs.truncate(handle_, length)) return false;
    return fs.write(handle_, record, size);
  }
  // The record at `offset`, of a file long enough to hold it.
  bool write_at(uint64_t offset, const unsigned char* record, std::size_t size) {
    FileSystem& fs = file_system();
    if (!open(OpenMode::update)) return false;
    const std::int64_t now = fs.size(handle_);
    if (now < 0 || static_cast<uint64_t>(now) < offset + size) return false;
    return fs.seek(handle_, offset) && fs.write(handle_, record, size);
  }
  // Cut back to a length it had; never made longer.
  bool cut_to(uint64_t length) {
    FileSystem& fs = file_system();
    if (!open(OpenMode::update)) return missing_;
    const std::int64_t now = fs.size(handle_);
    if (now < 0) return false;
    return static_cast<uint64_t>(now) <= length || fs.truncate(handle_, length);
  }
  // The audit trail is only ever opened for appending. The line goes at
  // `length`, once: a line this save put there already (finished before
  // the machine stopped) stays as it is; a torn start of it is cut first.
  bool append_line_at(uint64_t length, std::string_view line) {
    FileSystem& fs = file_system();
    created_ = length == 0;
    if (!open(OpenMode::append)) return false;
    const std::int64_t now = fs.size(handle_);
    if (now < 0 || static_cast<uint64_t>(now) < length) return false;
    if (static_cast<uint64_t>(now) == length + line.size() && holds_at(length, line)) return true;
    if (static_cast<uint64_t>(now) != length && !fs.truncate(handle_, length)) return false;
    return fs.write(handle_, line.data(), line.size());
  }
  // Cut back to where the save found it, through a handle for appending.
  bool cut_line_to(uint64_t length) {
    FileSystem& fs = file_system();
    const std::optional<uint64_t> now = length_of(name_);
    if (!now) return false;
    if (*now <= length) return true;
    return open(OpenMode::append) && fs.truncate(handle_, length);
  }

  int handle() const { return handle_; }
  // Found empty or missing by the save: this save, or an earlier try of it,
  // may have made it, so its name is flushed too.
  bool created() const { return created_; }

 private:
  bool open(OpenMode mode) {
    FileSystem& fs = file_system();
    handle_ = fs.open(name_, mode);
    missing_ = handle_ == no_such_file;
    return handle_ >= 0;
  }

  bool holds_at(uint64_t offset, std::string_view line) {
    OpenFile file(name_, OpenMode::read);
    std::string there(line.size(), '\0');
    return file.ok() && file_system().seek(file.handle(), offset) &&
           read_exactly(file.handle(), there.data(), there.size()) && there == line;
  }

  const char* name_;
  int handle_ = open_failed;
  bool created_ = false;
  bool missing_ = false;
};

// The files written, flushed side by side; a file made anew needs its name
// on disk too.
bool flush(std::initializer_list<const DataFile*> files) {
  int handles[3];
  std::size_t count = 0;
  bool created = false;
  for (const DataFile* f : files) {
    if (f->handle() >= 0 && count < 3) handles[count++] = f->handle();
    created = created || f->created();
  }
  return file_system().sync_all(std::span(handles, count)) &&
         (!created || sync_working_directory());
}

// Whether the files are those the save was planned on: long enough for
// every record it writes in place and every length it starts from. A
// journal that does not fit them is not acted on at all.
bool fits(const SavePlan& p, bool taking_back) {
  const std::optional<uint64_t> master = length_of(master_file_name);
  const std::optional<uint64_t> ledger = length_of(ledger_file_name);
  if (!master || !ledger) return false;
  const bool in_place = p.kind == SaveKind::transaction || p.kind == SaveKind::modify;
  if (in_place &&
      (p.position < 1 || *master < static_cast<uint64_t>(p.position) * AccountRecord::size))
    return false;
  if (taking_back) return true;
  if (p.kind == SaveKind::open_account && *master < p.master_length) return false;
  if ((p.kind == SaveKind::open_account || p.kind == SaveKind::transaction) &&
      *ledger < p.ledger_length)
    return false;
  if (!p.trail_line.empty()) {
    const std::optional<uint64_t> trail = length_of(trail_file_name);
    if (!trail || *trail < p.trail_length) return false;
  }
  return true;
}

bool append_record(DataFile& trail, const SavePlan& p) {
  return p.trail_line.empty() || trail.append_line_at(p.trail_length, p.trail_line);
}

// Where record `position` (1-based) of INITIAL.DAT begins. A journal may
// hold any position, the lowest int32 too: the arithmetic is in 64 bits, and
// fits() refuses a position that is not in the file before one is used.
uint64_t master_offset(int32_t position) {
  return static_cast<uint64_t>(int64_t{position} - 1) * AccountRecord::size;
}

enum class Closed {
  done,
  untouched,  // neither file was replaced
  partway,    // a file may have been replaced, and the rest is not on disk
};

// A closing in two flush latencies: the new master and ledger files (and
// the journal not yet flushed, and the folder if the journal was made
// anew) side by side; then, both in place and the trail's line written,
// the folder and the trail side by side. Once the first flush is done the
// journal stands, so a cut between the two renames is finished by the
// next start: the two files need no order of their own.
Closed finish_close(const SavePlan& p, bool journal_unflushed, bool journal_created) {
  if (!fits(p, false) || !prepare_removal(master_file_name, AccountRecord::size, p.account) ||
      !prepare_removal(ledger_file_name, LedgerEntry::size, p.account))
    return Closed::untouched;
  {
    const std::string master_new = fresh_file_name(master_file_name);
    const std::string ledger_new = fresh_file_name(ledger_file_name);
    std::optional<OpenFile> files[4];
    files[0].emplace(master_new.c_str(), OpenMode::update);
    files[1].emplace(ledger_new.c_str(), OpenMode::update);
    if (journal_unflushed) files[2].emplace(journal_file_name, OpenMode::update);
    if (journal_created) files[3].emplace(".", OpenMode::directory);
    int handles[4];
    std::size_t count = 0;
    for (const std::optional<OpenFile>& f : files) {
      if (!f) continue;
      if (!f->ok()) return Closed::untouched;
      handles[count++] = f->handle();
    }
    if (!file_system().sync_all(std::span(handles, count))) return Closed::untouched;
  }
  if (!install_removal(master_file_name)) return Closed::untouched;
  if (!install_removal(ledger_file_name)) return Closed::partway;
  DataFile trail(trail_file_name);
  if (!append_record(trail, p)) return Closed::partway;
  const OpenFile folder(".", OpenMode::directory);
  if (!folder.ok()) return Closed::partway;
  int handles[2] = {folder.handle(), trail.handle()};
  const std::size_t count = trail.handle() >= 0 ? 2 : 1;
  return file_system().sync_all(std::span(handles, count)) ? Closed::done : Closed::partway;
}

bool finish(const SavePlan& p) {
  unsigned char record[AccountRecord::size];
  unsigned char entry[LedgerEntry::size];
  encode(p.new_record, record);
  encode(p.new_entry, entry);
  const uint64_t at = master_offset(p.position);
  if (!fits(p, false)) return false;
  DataFile master(master_file_name);
  DataFile ledger(ledger_file_name);
  DataFile trail(trail_file_name);
  switch (p.kind) {
    case SaveKind::open_account:
      return master.append_at(p.master_length, record, sizeof record) &&
             ledger.append_at(p.ledger_length, entry, sizeof entry) && append_record(trail, p) &&
             flush({&master, &ledger, &trail});
    case SaveKind::transaction:
      return master.write_at(at, record, sizeof record) &&
             ledger.append_at(p.ledger_length, entry, sizeof entry) && append_record(trail, p) &&
             flush({&master, &ledger, &trail});
    case SaveKind::modify:
      return master.write_at(at, record, sizeof record) && append_record(trail, p) &&
             flush({&master, &trail});
    case SaveKind::close:
      return finish_close(p, false, false) == Closed::done;
    case SaveKind::stock:
      return append_record(trail, p) && flush({&trail});
    case SaveKind::first_run:
      return remove_account(1) && remove_entries(1);
    case SaveKind::clear_entries:
      return remove_entries(p.account);
  }
  return true;  // a kind this program never writes: nothing of ours to do
}

bool take_back(const SavePlan& p) {
  unsigned char record[AccountRecord::size];
  encode(p.old_record, record);
  const uint64_t at = master_offset(p.position);
  if (!fits(p, true)) return false;
  DataFile master(master_file_name);
  DataFile ledger(ledger_file_name);
  DataFile trail(trail_file_name);
  const bool trail_back = p.trail_line.empty() || trail.cut_line_to(p.trail_length);
  switch (p.kind) {
    case SaveKind::open_account:
      return master.cut_to(p.master_length) && ledger.cut_to(p.ledger_length) && trail_back &&
             flush({&master, &ledger, &trail});
    case SaveKind::transaction:
      return master.write_at(at, record, sizeof record) && ledger.cut_to(p.ledger_length) &&
             trail_back && flush({&master, &ledger, &trail});
    case SaveKind::modify:
      return master.write_at(at, record, sizeof record) && trail_back && flush({&master, &trail});
    case SaveKind::stock:
      return trail_back && flush({&trail});
    default:
      return finish(p);
  }
}

}  // namespace

// A closing's journal is flushed with its new files, not before them.
SaveOutcome close_account_files(const SavePlan& plan) {
  bool created = false;
  if (write_journal(plan, false, &created) == Written::torn) return SaveOutcome::failed;
  switch (finish_close(plan, true, created)) {
    case Closed::done:
      (void)clear_journal(false);
      return SaveOutcome::done;
    case Closed::untouched:
      // The old files stand; the journal may or may not be on disk.
      return clear_journal(true) ? SaveOutcome::failed : SaveOutcome::uncertain;
    case Closed::partway:
      break;
  }
  // The journal is on disk: a passing fault gets a second try.
  if (finish(plan)) {
    (void)clear_journal(false);
    return SaveOutcome::done;
  }
  AccountRecord still;
  if (find_account(plan.account, still) == Lookup::found)
    return clear_journal(true) ? SaveOutcome::failed : SaveOutcome::uncertain;
  return SaveOutcome::uncertain;
}

SaveOutcome carry_out(const SavePlan& plan) {
  if (plan.kind == SaveKind::close) return close_account_files(plan);
  switch (write_journal(plan)) {
    case Written::whole:
      break;
    case Written::torn:
      return SaveOutcome::failed;
    case Written::standing:
      // Nothing is written yet; a journal that cannot be ended would be
      // finished by the next start.
      return clear_journal(true) ? SaveOutcome::failed : SaveOutcome::uncertain;
  }
  // From here the save stands. A passing fault gets a second try.
  if (finish(plan) || finish(plan)) {
    (void)clear_journal(false);  // should it stay, finishing it again changes nothing
    return SaveOutcome::done;
  }
  if (removes_only(plan.kind)) {
    // A closing whose master record is still there removed nothing.
    AccountRecord still;
    if (plan.kind == SaveKind::close && find_account(plan.account, still) == Lookup::found)
      return clear_journal(true) ? SaveOutcome::failed : SaveOutcome::uncertain;
    return SaveOutcome::uncertain;
  }
  if (!mark_to_take_back()) return SaveOutcome::uncertain;
  // Should this fail as well, the journal now says to take it back.
  if (take_back(plan)) (void)clear_journal(true);
  return SaveOutcome::failed;
}

bool recover_interrupted_save() {
  SavePlan plan;
  unsigned char state = 0;
  switch (read_journal(plan, state)) {
    case Pending::none:
      return true;
    case Pending::unreadable:
      return false;
    case Pending::journal:
      break;
  }
  // Finishing or taking back twice is doing it once: should the end not
  // reach the disk, the next start does it again, to no harm.
  const bool put_right = state == to_take_back ? take_back(plan) : finish(plan);
  return put_right && clear_journal(false);
}

JournalState journal_state(const char* journal_path) {
  SavePlan plan;
  unsigned char state = 0;
  switch (read_journal(plan, state, journal_path)) {
    case Pending::none:
      return JournalState::none;
    case Pending::unreadable:
      return JournalState::unreadable;
    case Pending::journal:
      break;
  }
  return JournalState::pending;
}

}  // namespace kastero
