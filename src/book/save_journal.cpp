#include "book/save_journal.hpp"

#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

Bytes encode_journal(const FileWrites& p) {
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

FileWrites decode_journal(const unsigned char* bytes) {
  FileWrites p;
  p.kind = static_cast<WriteKind>(bytes[4]);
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
bool removes_only(WriteKind kind) {
  return kind == WriteKind::first_run || kind == WriteKind::close ||
         kind == WriteKind::clear_entries;
}

// ------------------------------------------------------------------ the journal

enum class JournalWrite { whole, torn, standing };

// Puts the journal on stable storage: whole; torn (it never got in whole,
// so it is no journal); or standing unflushed, when only the flush failed
// or no flush was asked for. `created` tells a journal made anew, whose
// name needs the folder flushed too.
JournalWrite write_journal(const Folder& folder, const FileWrites& writes, bool flush = true,
                           bool* made = nullptr) {
  const Bytes bytes = encode_journal(writes);
  // Made once and kept: later saves write over it in place.
  bool created = false;
  {
    const OpenFile probe(folder, journal_file_name, OpenMode::update);
    created = probe.missing();
  }
  OpenFile file(folder, journal_file_name, created ? OpenMode::rewrite : OpenMode::update);
  if (made != nullptr) *made = created;
  if (!file.ok() || !file.seek(0) || !file.write(bytes.data(), bytes.size()))
    return JournalWrite::torn;
  if (!flush) return JournalWrite::standing;
  if (!file.sync() || (created && !folder.sync())) return JournalWrite::standing;
  return JournalWrite::whole;
}

// Writes one byte of the journal; flushed when asked.
bool write_journal_byte(const Folder& folder, std::size_t offset, unsigned char byte, bool flush) {
  OpenFile file(folder, journal_file_name, OpenMode::update);
  if (file.missing()) return true;
  return file.ok() && file.seek(offset) && file.write(&byte, 1) && (!flush || file.sync());
}

// Ends a save by spoiling the journal's first byte: it is no journal then.
bool clear_journal(const Folder& folder, bool flush) {
  return write_journal_byte(folder, 0, 0, flush);
}

bool mark_to_take_back(const Folder& folder) {
  return write_journal_byte(folder, state_offset, to_take_back, true);
}

enum class Pending { none, journal, unreadable };

// Nothing pending: no journal, or one that was never whole or was ended.
Pending read_journal(const Folder& folder, FileWrites& writes, unsigned char& state) {
  OpenFile file(folder, journal_file_name, OpenMode::read);
  if (file.missing()) return Pending::none;
  if (!file.ok()) return Pending::unreadable;
  Bytes bytes(fixed_size);
  Filled got = file.read_until_full(bytes.data(), fixed_size);
  if (got.failed) return Pending::unreadable;
  if (got.bytes < fixed_size || std::memcmp(bytes.data(), "KJN3", 4) != 0) return Pending::none;
  const uint32_t line = load_u32(&bytes[line_length_offset]);
  if (line > longest_line) return Pending::none;
  bytes.resize(fixed_size + line + 4);
  got = file.read_until_full(&bytes[fixed_size], line + 4);
  if (got.failed) return Pending::unreadable;
  if (got.bytes < line + 4 ||
      load_u32(&bytes[fixed_size + line]) != checksum(bytes.data(), fixed_size + line))
    return Pending::none;
  writes = decode_journal(bytes.data());
  state = bytes[state_offset];
  return Pending::journal;
}

// ---------------------------------------------------------------- the data writes

// One file of the folder held open for a save's writes.
class TargetFile {
 public:
  TargetFile(const Folder& folder, const char* name) : folder_(folder), name_(name) {}
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;
  ~TargetFile() {
    if (handle_ >= 0) (void)fs().close(handle_);
  }

  // Cut to `length` (a fragment, or a write that was begun) and the record
  // written at its end; the file is made when it is missing.
  bool append_at(uint64_t length, const unsigned char* record, std::size_t size) {
    FileSystem& fs = this->fs();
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
    FileSystem& fs = this->fs();
    if (!open(OpenMode::update)) return false;
    const std::int64_t now = fs.size(handle_);
    if (now < 0 || static_cast<uint64_t>(now) < offset + size) return false;
    return fs.seek(handle_, offset) && fs.write(handle_, record, size);
  }
  // Cut back to a length it had; never made longer.
  bool cut_to(uint64_t length) {
    FileSystem& fs = this->fs();
    if (!open(OpenMode::update)) return missing_;
    const std::int64_t now = fs.size(handle_);
    if (now < 0) return false;
    return static_cast<uint64_t>(now) <= length || fs.truncate(handle_, length);
  }
  // The audit trail is only ever opened for appending. The line goes at
  // `length`, once: a line this save put there already (finished before
  // the machine stopped) stays as it is; a torn start of it is cut first.
  bool append_line_at(uint64_t length, std::string_view line) {
    FileSystem& fs = this->fs();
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
    const std::optional<uint64_t> now = length_of(folder_, name_);
    if (!now) return false;
    if (*now <= length) return true;
    return open(OpenMode::append) && fs().truncate(handle_, length);
  }

  int handle() const { return handle_; }
  // Found empty or missing by the save: this save, or an earlier try of it,
  // may have made it, so its name is flushed too.
  bool created() const { return created_; }

 private:
  FileSystem& fs() const { return folder_.fs(); }

  bool open(OpenMode mode) {
    handle_ = fs().open(folder_.path(name_).c_str(), mode);
    missing_ = handle_ == no_such_file;
    return handle_ >= 0;
  }

  bool holds_at(uint64_t offset, std::string_view line) {
    OpenFile file(folder_, name_, OpenMode::read);
    std::string there(line.size(), '\0');
    return file.ok() && file.seek(offset) && file.read_exactly(there.data(), there.size()) &&
           there == line;
  }

  const Folder& folder_;
  const char* name_;
  int handle_ = open_failed;
  bool created_ = false;
  bool missing_ = false;
};

// The files written, flushed side by side; a file made anew needs its name
// on disk too.
bool flush(const Folder& folder, std::initializer_list<const TargetFile*> files) {
  int handles[3];
  std::size_t count = 0;
  bool created = false;
  for (const TargetFile* f : files) {
    if (f->handle() >= 0 && count < 3) handles[count++] = f->handle();
    created = created || f->created();
  }
  return folder.fs().sync_all(std::span(handles, count)) && (!created || folder.sync());
}

// Whether the files are those the save was planned on: long enough for
// every record it writes in place and every length it starts from. A
// journal that does not fit them is not acted on at all.
bool fits(const Folder& folder, const FileWrites& w, bool taking_back) {
  const std::optional<uint64_t> master = length_of(folder, master_file_name);
  const std::optional<uint64_t> ledger = length_of(folder, ledger_file_name);
  if (!master || !ledger) return false;
  const bool in_place = w.kind == WriteKind::transaction || w.kind == WriteKind::modify;
  if (in_place &&
      (w.position < 1 || *master < static_cast<uint64_t>(w.position) * AccountRecord::size))
    return false;
  if (taking_back) return true;
  if (w.kind == WriteKind::open_account && *master < w.master_length) return false;
  if ((w.kind == WriteKind::open_account || w.kind == WriteKind::transaction) &&
      *ledger < w.ledger_length)
    return false;
  if (!w.trail_line.empty()) {
    const std::optional<uint64_t> trail = length_of(folder, trail_file_name);
    if (!trail || *trail < w.trail_length) return false;
  }
  return true;
}

bool append_record(TargetFile& trail, const FileWrites& w) {
  return w.trail_line.empty() || trail.append_line_at(w.trail_length, w.trail_line);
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
Closed finish_close(const Folder& folder, const FileWrites& w, bool journal_unflushed,
                    bool journal_created) {
  if (!fits(folder, w, false) ||
      !prepare_removal(folder, master_file_name, AccountRecord::size, w.account) ||
      !prepare_removal(folder, ledger_file_name, LedgerEntry::size, w.account))
    return Closed::untouched;
  {
    std::optional<OpenFile> files[4];
    files[0].emplace(folder, fresh_file_name(master_file_name), OpenMode::update);
    files[1].emplace(folder, fresh_file_name(ledger_file_name), OpenMode::update);
    if (journal_unflushed) files[2].emplace(folder, journal_file_name, OpenMode::update);
    if (journal_created) files[3].emplace(folder.fs(), folder.self(), OpenMode::directory);
    int handles[4];
    std::size_t count = 0;
    for (const std::optional<OpenFile>& f : files) {
      if (!f) continue;
      if (!f->ok()) return Closed::untouched;
      handles[count++] = f->handle();
    }
    if (!folder.fs().sync_all(std::span(handles, count))) return Closed::untouched;
  }
  if (!install_removal(folder, master_file_name)) return Closed::untouched;
  if (!install_removal(folder, ledger_file_name)) return Closed::partway;
  TargetFile trail(folder, trail_file_name);
  if (!append_record(trail, w)) return Closed::partway;
  const OpenFile folder_itself(folder.fs(), folder.self(), OpenMode::directory);
  if (!folder_itself.ok()) return Closed::partway;
  int handles[2] = {folder_itself.handle(), trail.handle()};
  const std::size_t count = trail.handle() >= 0 ? 2 : 1;
  return folder.fs().sync_all(std::span(handles, count)) ? Closed::done : Closed::partway;
}

bool finish(const Folder& folder, const FileWrites& w) {
  unsigned char record[AccountRecord::size];
  unsigned char entry[LedgerEntry::size];
  encode(w.new_record, record);
  encode(w.new_entry, entry);
  const uint64_t at = master_offset(w.position);
  if (!fits(folder, w, false)) return false;
  TargetFile master(folder, master_file_name);
  TargetFile ledger(folder, ledger_file_name);
  TargetFile trail(folder, trail_file_name);
  switch (w.kind) {
    case WriteKind::open_account:
      return master.append_at(w.master_length, record, sizeof record) &&
             ledger.append_at(w.ledger_length, entry, sizeof entry) && append_record(trail, w) &&
             flush(folder, {&master, &ledger, &trail});
    case WriteKind::transaction:
      return master.write_at(at, record, sizeof record) &&
             ledger.append_at(w.ledger_length, entry, sizeof entry) && append_record(trail, w) &&
             flush(folder, {&master, &ledger, &trail});
    case WriteKind::modify:
      return master.write_at(at, record, sizeof record) && append_record(trail, w) &&
             flush(folder, {&master, &trail});
    case WriteKind::close:
      return finish_close(folder, w, false, false) == Closed::done;
    case WriteKind::stock:
      return append_record(trail, w) && flush(folder, {&trail});
    case WriteKind::first_run:
      return remove_master_records(folder, 1) && remove_ledger_entries(folder, 1);
    case WriteKind::clear_entries:
      return remove_ledger_entries(folder, w.account);
  }
  return true;  // a kind this program never writes: nothing of ours to do
}

bool take_back(const Folder& folder, const FileWrites& w) {
  unsigned char record[AccountRecord::size];
  encode(w.old_record, record);
  const uint64_t at = master_offset(w.position);
  if (!fits(folder, w, true)) return false;
  TargetFile master(folder, master_file_name);
  TargetFile ledger(folder, ledger_file_name);
  TargetFile trail(folder, trail_file_name);
  const bool trail_back = w.trail_line.empty() || trail.cut_line_to(w.trail_length);
  switch (w.kind) {
    case WriteKind::open_account:
      return master.cut_to(w.master_length) && ledger.cut_to(w.ledger_length) && trail_back &&
             flush(folder, {&master, &ledger, &trail});
    case WriteKind::transaction:
      return master.write_at(at, record, sizeof record) && ledger.cut_to(w.ledger_length) &&
             trail_back && flush(folder, {&master, &ledger, &trail});
    case WriteKind::modify:
      return master.write_at(at, record, sizeof record) && trail_back &&
             flush(folder, {&master, &trail});
    case WriteKind::stock:
      return trail_back && flush(folder, {&trail});
    default:
      return finish(folder, w);
  }
}

// Whether the account's master record is still on file: a closing that
// left it removed nothing.
bool still_on_file(const Folder& folder, int32_t account) {
  AccountRecord still;
  return find_master_record(folder, account, still) == Lookup::found;
}

// A closing's journal is flushed with its new files, not before them.
Saved close_account_files(const Folder& folder, const FileWrites& writes) {
  bool created = false;
  if (write_journal(folder, writes, false, &created) == JournalWrite::torn) return Saved::failed;
  switch (finish_close(folder, writes, true, created)) {
    case Closed::done:
      (void)clear_journal(folder, false);
      return Saved::done;
    case Closed::untouched:
      // The old files stand; the journal may or may not be on disk.
      return clear_journal(folder, true) ? Saved::failed : Saved::uncertain;
    case Closed::partway:
      break;
  }
  // The journal is on disk: a passing fault gets a second try.
  if (finish(folder, writes)) {
    (void)clear_journal(folder, false);
    return Saved::done;
  }
  if (still_on_file(folder, writes.account))
    return clear_journal(folder, true) ? Saved::failed : Saved::uncertain;
  return Saved::uncertain;
}

}  // namespace

Saved carry_out(const Folder& folder, const FileWrites& writes) {
  if (writes.kind == WriteKind::close) return close_account_files(folder, writes);
  switch (write_journal(folder, writes)) {
    case JournalWrite::whole:
      break;
    case JournalWrite::torn:
      return Saved::failed;
    case JournalWrite::standing:
      // Nothing is written yet; a journal that cannot be ended would be
      // finished by the next start.
      return clear_journal(folder, true) ? Saved::failed : Saved::uncertain;
  }
  // From here the save stands. A passing fault gets a second try.
  if (finish(folder, writes) || finish(folder, writes)) {
    // Should it stay, finishing it again changes nothing.
    (void)clear_journal(folder, false);
    return Saved::done;
  }
  if (removes_only(writes.kind)) return Saved::uncertain;
  if (!mark_to_take_back(folder)) return Saved::uncertain;
  // Should this fail as well, the journal now says to take it back.
  if (take_back(folder, writes)) (void)clear_journal(folder, true);
  return Saved::failed;
}

bool recover_interrupted_save(const Folder& folder) {
  FileWrites writes;
  unsigned char state = 0;
  switch (read_journal(folder, writes, state)) {
    case Pending::none:
      return true;
    case Pending::unreadable:
      return false;
    case Pending::journal:
      break;
  }
  // Finishing or taking back twice is doing it once: should the end not
  // reach the disk, the next start does it again, to no harm.
  const bool put_right = state == to_take_back ? take_back(folder, writes) : finish(folder, writes);
  return put_right && clear_journal(folder, false);
}

JournalState journal_state(const Folder& folder) {
  FileWrites writes;
  unsigned char state = 0;
  switch (read_journal(folder, writes, state)) {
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
