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

// The log, KASTERO.JNL, little-endian. A header of 32 bytes at 0:
//   0  "KJL4"
//   4  4 bytes zero
//   8  uint64 generation: only records of this one belong to the log
//  16  uint64 applied: where the first record whose writes are not yet made
//      begins
//  24  4 bytes zero
//  28  uint32 FNV-1a of the 28 bytes before
// then the records of saves, one after another from 32:
//   0  "KJR4"
//   4  kind (1 byte)
//   5  state (1 byte): 'R' to be finished, 'U' to be taken back
//   6  2 bytes zero
//   8  uint64 generation
//  16  int32  account
//  20  int32  position of the rewritten master record (1-based), 0 for none
//  24  uint64 whole length of INITIAL.DAT before the save
//  32  uint64 whole length of KASTERO.DAT before the save
//  40  100 bytes: the rewritten master record as it was
// 140  100 bytes: the master record written
// 240  44 bytes: the ledger entry appended
// 284  uint64 length of KASTERO.LOG before the save, to its last whole line
// 292  uint32 length n of the trail's line (0: the save writes none)
// 296  n bytes: the line, with its newline
// 296+n  uint32 FNV-1a of every byte of the record before it but the state
//
// Each record's writes land at fixed places from the lengths it starts
// from, so the records carried out again in order, from the files as the
// last checkpoint flushed them or from any later state, leave the files of
// the last save. The state is outside the checksum, so that turning a save
// to be taken back is a write of one byte; the header is one sector's
// write at the file's start, and lands whole or not at all. A checkpoint
// flushes the data files and the trail, then begins the next generation at
// 32: the records of the last one, written over, are never needed again.
constexpr std::size_t header_size = 32;
constexpr std::size_t state_offset = 5;
constexpr std::size_t generation_offset = 8;
constexpr std::size_t old_record_offset = 40;
constexpr std::size_t new_record_offset = old_record_offset + AccountRecord::size;
constexpr std::size_t new_entry_offset = new_record_offset + AccountRecord::size;
constexpr std::size_t trail_length_offset = new_entry_offset + LedgerEntry::size;
constexpr std::size_t line_length_offset = trail_length_offset + 8;
constexpr std::size_t fixed_size = line_length_offset + 4;
static_assert(trail_length_offset == 284 && fixed_size == 296);
// Far above the line of any closing a counter makes; a longer one is no
// record this program wrote.
constexpr uint32_t longest_line = 1u << 30;

constexpr unsigned char to_finish = 'R';
constexpr unsigned char to_take_back = 'U';

using Bytes = std::vector<unsigned char>;

uint32_t checksum(const unsigned char* bytes, std::size_t size, std::size_t skipped) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    if (i != skipped) h = (h ^ bytes[i]) * 16777619u;
  }
  return h;
}

struct Header {
  uint64_t generation = 1;
  uint64_t applied = header_size;
};

void encode_header(const Header& h, unsigned char* bytes) {
  std::memset(bytes, 0, header_size);
  std::memcpy(bytes, "KJL4", 4);
  store_u64(bytes + 8, h.generation);
  store_u64(bytes + 16, h.applied);
  store_u32(bytes + 28, checksum(bytes, 28, 28));
}

std::optional<Header> decode_header(const unsigned char* bytes) {
  if (std::memcmp(bytes, "KJL4", 4) != 0 || load_u32(bytes + 28) != checksum(bytes, 28, 28))
    return std::nullopt;
  const Header h{.generation = load_u64(bytes + 8), .applied = load_u64(bytes + 16)};
  if (h.applied < header_size) return std::nullopt;
  return h;
}

Bytes encode_record(const FileWrites& p, uint64_t generation) {
  Bytes bytes(fixed_size + p.trail_line.size() + 4, 0);
  std::memcpy(bytes.data(), "KJR4", 4);
  bytes[4] = static_cast<unsigned char>(p.kind);
  bytes[state_offset] = to_finish;
  store_u64(&bytes[generation_offset], generation);
  store_i32(&bytes[16], p.account);
  store_i32(&bytes[20], p.position);
  store_u64(&bytes[24], p.master_length);
  store_u64(&bytes[32], p.ledger_length);
  encode(p.old_record, &bytes[old_record_offset]);
  encode(p.new_record, &bytes[new_record_offset]);
  encode(p.new_entry, &bytes[new_entry_offset]);
  store_u64(&bytes[trail_length_offset], p.trail_length);
  store_u32(&bytes[line_length_offset], static_cast<uint32_t>(p.trail_line.size()));
  std::memcpy(&bytes[fixed_size], p.trail_line.data(), p.trail_line.size());
  const std::size_t end = fixed_size + p.trail_line.size();
  store_u32(&bytes[end], checksum(bytes.data(), end, state_offset));
  return bytes;
}

FileWrites decode_record(const unsigned char* bytes) {
  FileWrites p;
  p.kind = static_cast<WriteKind>(bytes[4]);
  p.account = load_i32(bytes + 16);
  p.position = load_i32(bytes + 20);
  p.master_length = load_u64(bytes + 24);
  p.ledger_length = load_u64(bytes + 32);
  p.old_record = decode_account(bytes + old_record_offset);
  p.new_record = decode_account(bytes + new_record_offset);
  p.new_entry = decode_entry(bytes + new_entry_offset);
  p.trail_length = load_u64(bytes + trail_length_offset);
  const uint32_t line = load_u32(bytes + line_length_offset);
  p.trail_line.assign(reinterpret_cast<const char*>(bytes + fixed_size), line);
  return p;
}

// A save whose data is only ever removed, never written in place: it can
// be finished but not taken back. Its files are replaced whole, so it
// begins a log of its own, after a checkpoint, and ends it.
bool removes_only(WriteKind kind) {
  return kind == WriteKind::first_run || kind == WriteKind::close ||
         kind == WriteKind::clear_entries;
}

// ------------------------------------------------------------------ the log

// KASTERO.JNL held open for one turn under the data lock: read through one
// handle, written through another once a write is asked for.
class Log {
 public:
  explicit Log(const Folder& folder)
      : folder_(folder), reader_(folder, journal_file_name, OpenMode::read) {
    if (!reader_.ok()) return;
    unsigned char bytes[header_size];
    const Filled got = reader_.read_until_full(bytes, header_size);
    failed_ = got.failed;
    if (got.bytes == header_size) header_ = decode_header(bytes);
  }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  bool missing() const { return reader_.missing(); }
  // There but cannot be read.
  bool unreadable() const { return (!reader_.ok() && !reader_.missing()) || failed_; }
  // Nothing when there is no log to carry on: none yet, or a header that is
  // not one this program writes.
  const std::optional<Header>& header() const { return header_; }

  enum class Read { record, none, unreadable };
  // The record of the log's generation at `offset`, and where the next
  // one begins.
  Read read(uint64_t offset, FileWrites& writes, unsigned char& state, uint64_t& next) const {
    if (!header_) return Read::none;
    Bytes bytes(fixed_size);
    if (!reader_.seek(offset)) return Read::unreadable;
    Filled got = reader_.read_until_full(bytes.data(), fixed_size);
    if (got.failed) return Read::unreadable;
    if (got.bytes < fixed_size || std::memcmp(bytes.data(), "KJR4", 4) != 0 ||
        load_u64(&bytes[generation_offset]) != header_->generation)
      return Read::none;
    const uint32_t line = load_u32(&bytes[line_length_offset]);
    // A line longer than the file holds is no record either, and never
    // makes room for itself.
    const std::int64_t length = reader_.size();
    if (length < 0) return Read::unreadable;
    if (line > longest_line ||
        offset + fixed_size + uint64_t{line} + 4 > static_cast<uint64_t>(length))
      return Read::none;
    bytes.resize(fixed_size + line + 4);
    got = reader_.read_until_full(&bytes[fixed_size], line + 4);
    if (got.failed) return Read::unreadable;
    if (got.bytes < line + 4 || load_u32(&bytes[fixed_size + line]) !=
                                    checksum(bytes.data(), fixed_size + line, state_offset))
      return Read::none;
    writes = decode_record(bytes.data());
    state = bytes[state_offset];
    next = offset + bytes.size();
    return Read::record;
  }

  // The save's record written where the log goes on, not flushed: its
  // place, or nothing when it did not get in whole. A log that is missing
  // or not this program's is made anew first.
  std::optional<uint64_t> append(const FileWrites& writes) {
    const bool made_anew = !header_;
    if (made_anew && !make_anew()) return std::nullopt;
    // After the records carried out: those of this turn past `applied`
    // too, should the header not have taken their end.
    uint64_t at = header_->applied;
    while (!made_anew) {
      FileWrites made;
      unsigned char state = 0;
      uint64_t next = 0;
      const Read there = read(at, made, state, next);
      if (there == Read::unreadable) return std::nullopt;
      if (there == Read::none) break;
      at = next;
    }
    const Bytes bytes = encode_record(writes, header_->generation);
    if (!writing() || !writer_->seek(at) || !writer_->write(bytes.data(), bytes.size()))
      return std::nullopt;
    last_end_ = at + bytes.size();
    return at;
  }
  uint64_t last_end() const { return last_end_; }
  bool flush() { return writing() && writer_->sync(); }
  // The record at `at` made as if never written, on disk.
  bool spoil(uint64_t at) { return write_byte(at, 0, true); }

  // Writes one byte of a record; flushed when asked.
  bool write_byte(uint64_t offset, unsigned char byte, bool flush) {
    return writing() && writer_->seek(offset) && writer_->write(&byte, 1) &&
           (!flush || writer_->sync());
  }
  // Records to `end` carried out: the header says so, unflushed. Should
  // this not reach the disk, carrying them out again changes nothing.
  bool applied_to(uint64_t end) {
    if (!header_) return false;
    header_->applied = end;
    return write_header();
  }
  // The next generation begins at the log's start: every record before it
  // is done with. Flushed when asked; else the next record's flush takes
  // it to the disk, and until then the records of the last generation
  // would only be carried out again.
  bool begin_again(bool flush) {
    if (!header_) return true;
    header_ = Header{.generation = header_->generation + 1, .applied = header_size};
    return write_header() && (!flush || writer_->sync());
  }

 private:
  // The log's name on disk before any record goes in: a later save flushes
  // the log alone, and a log whose name a power cut could take would take
  // its saves with it. The header needs no flush of its own: until the
  // first record's flush takes it to the disk, a log without it is no log,
  // and none of its saves stood. One whose name does not get there is cut
  // to nothing, so that the next save makes it again.
  bool make_anew() {
    writer_.emplace(folder_, journal_file_name, OpenMode::rewrite);
    if (!writer_->ok()) return false;
    const Header fresh;
    unsigned char bytes[header_size];
    encode_header(fresh, bytes);
    if (!writer_->write(bytes, header_size) || !folder_.sync()) {
      (void)writer_->truncate(0);
      return false;
    }
    header_ = fresh;
    return true;
  }
  bool writing() {
    if (!writer_) writer_.emplace(folder_, journal_file_name, OpenMode::update);
    return writer_->ok();
  }
  bool write_header() {
    unsigned char bytes[header_size];
    encode_header(*header_, bytes);
    return writing() && writer_->seek(0) && writer_->write(bytes, header_size);
  }

  const Folder& folder_;
  OpenFile reader_;
  std::optional<OpenFile> writer_;
  std::optional<Header> header_;
  bool failed_ = false;
  uint64_t last_end_ = 0;
};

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
  bool missing_ = false;
};

// Flushes the handles one after another: the data files only at a
// checkpoint or a closing, so a save starts no threads to flush them.
bool sync_each(FileSystem& fs, std::span<const int> handles) {
  for (const int handle : handles) {
    if (!fs.sync(handle)) return false;
  }
  return true;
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

// A closing after a checkpoint, in two rounds of flushes: the new master
// and ledger files (and its record in the log, not yet flushed); then, both
// in place and the trail's line written, the folder and the trail. Once the
// first round is done the record stands, so a cut between the two renames
// is finished by the next start: the two files need no order of their own.
Closed finish_close(const Folder& folder, const FileWrites& w, bool journal_unflushed) {
  if (!fits(folder, w, false) ||
      !prepare_removal(folder, master_file_name, AccountRecord::size, w.account) ||
      !prepare_removal(folder, ledger_file_name, LedgerEntry::size, w.account))
    return Closed::untouched;
  {
    std::optional<OpenFile> files[3];
    files[0].emplace(folder, fresh_file_name(master_file_name), OpenMode::update);
    files[1].emplace(folder, fresh_file_name(ledger_file_name), OpenMode::update);
    if (journal_unflushed) files[2].emplace(folder, journal_file_name, OpenMode::update);
    int handles[3];
    std::size_t count = 0;
    for (const std::optional<OpenFile>& f : files) {
      if (!f) continue;
      if (!f->ok()) return Closed::untouched;
      handles[count++] = f->handle();
    }
    if (!sync_each(folder.fs(), std::span(handles, count))) return Closed::untouched;
  }
  if (!install_removal(folder, master_file_name)) return Closed::untouched;
  if (!install_removal(folder, ledger_file_name)) return Closed::partway;
  TargetFile trail(folder, trail_file_name);
  if (!append_record(trail, w)) return Closed::partway;
  const OpenFile folder_itself(folder.fs(), folder.self(), OpenMode::directory);
  if (!folder_itself.ok()) return Closed::partway;
  int handles[2] = {folder_itself.handle(), trail.handle()};
  const std::size_t count = trail.handle() >= 0 ? 2 : 1;
  return sync_each(folder.fs(), std::span(handles, count)) ? Closed::done : Closed::partway;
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
             ledger.append_at(w.ledger_length, entry, sizeof entry) && append_record(trail, w);
    case WriteKind::transaction:
      return master.write_at(at, record, sizeof record) &&
             ledger.append_at(w.ledger_length, entry, sizeof entry) && append_record(trail, w);
    case WriteKind::modify:
      return master.write_at(at, record, sizeof record) && append_record(trail, w);
    case WriteKind::close:
      return finish_close(folder, w, false) == Closed::done;
    case WriteKind::stock:
      return append_record(trail, w);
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
      return master.cut_to(w.master_length) && ledger.cut_to(w.ledger_length) && trail_back;
    case WriteKind::transaction:
      return master.write_at(at, record, sizeof record) && ledger.cut_to(w.ledger_length) &&
             trail_back;
    case WriteKind::modify:
      return master.write_at(at, record, sizeof record) && trail_back;
    case WriteKind::stock:
      return trail_back;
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

// The data files and the trail on stable storage, and the folder's names
// of them: every record of the log is then done with.
bool flush_data(const Folder& folder) {
  for (const char* name : {master_file_name, ledger_file_name, trail_file_name}) {
    const OpenFile file(folder, name, OpenMode::read);
    if (file.missing()) continue;
    if (!file.ok() || !file.sync()) return false;
  }
  return folder.sync();
}

// Carries out the log's records from `offset` on, in order: those past
// `applied` are a save whose counter stopped before it had made them;
// those before, saves made that a power cut may have taken off the disk.
bool carry_out_from(Log& log, const Folder& folder, uint64_t offset) {
  for (;;) {
    FileWrites writes;
    unsigned char state = 0;
    uint64_t next = 0;
    switch (log.read(offset, writes, state, next)) {
      case Log::Read::none:
        return offset <= log.header()->applied || log.applied_to(offset);
      case Log::Read::unreadable:
        return false;
      case Log::Read::record:
        break;
    }
    const bool put_right =
        state == to_take_back ? take_back(folder, writes) : finish(folder, writes);
    if (!put_right) return false;
    offset = next;
    // A save that replaces its files whole begins and ends a log of its
    // own: nothing follows it.
    if (removes_only(writes.kind)) return log.applied_to(offset) && log.begin_again(false);
  }
}

// A save whose files are replaced whole, after a checkpoint: its record is
// the first of the log, and the log begins again after it.
Saved carry_out_alone(Log& log, const Folder& folder, const FileWrites& writes) {
  if (log.header() && !(flush_data(folder) && log.begin_again(false))) return Saved::failed;
  if (writes.kind == WriteKind::close) {
    // Its record is flushed with its new files, not before them.
    if (!log.append(writes)) return Saved::failed;
    switch (finish_close(folder, writes, true)) {
      case Closed::done:
        (void)log.begin_again(false);
        return Saved::done;
      case Closed::untouched:
        // The old files stand; the record may or may not be on disk.
        return log.begin_again(true) ? Saved::failed : Saved::uncertain;
      case Closed::partway:
        break;
    }
    // The record is on disk: a passing fault gets a second try.
    if (finish(folder, writes)) {
      (void)log.begin_again(false);
      return Saved::done;
    }
    if (still_on_file(folder, writes.account))
      return log.begin_again(true) ? Saved::failed : Saved::uncertain;
    return Saved::uncertain;
  }
  const std::optional<uint64_t> at = log.append(writes);
  if (!at) return Saved::failed;
  if (!log.flush()) return log.spoil(*at) ? Saved::failed : Saved::uncertain;
  if (!finish(folder, writes)) return Saved::uncertain;
  (void)log.begin_again(false);
  return Saved::done;
}

// A journal that an earlier version of the program left standing (one
// save in place, "KJN3", no log) after a crash: finished or taken back as
// that version would, before a log is made where it is. Its layout is the
// record's without the generation: kind at 4, state at 5, account at 8,
// position at 12, the two lengths at 16 and 24, the records at 32, 132
// and 232, the trail's length at 276, the line's at 284, the line at 288,
// then the checksum of all but the state.
enum class Earlier { none, pending, unreadable };

Earlier read_earlier_journal(const Folder& folder, FileWrites& writes, unsigned char& state) {
  constexpr std::size_t earlier_fixed = 288;
  const OpenFile file(folder, journal_file_name, OpenMode::read);
  if (file.missing()) return Earlier::none;
  if (!file.ok()) return Earlier::unreadable;
  Bytes bytes(earlier_fixed);
  Filled got = file.read_until_full(bytes.data(), earlier_fixed);
  if (got.failed) return Earlier::unreadable;
  if (got.bytes < earlier_fixed || std::memcmp(bytes.data(), "KJN3", 4) != 0) return Earlier::none;
  const uint32_t line = load_u32(&bytes[284]);
  const std::int64_t length = file.size();
  if (length < 0) return Earlier::unreadable;
  if (line > longest_line || earlier_fixed + uint64_t{line} + 4 > static_cast<uint64_t>(length))
    return Earlier::none;
  bytes.resize(earlier_fixed + line + 4);
  got = file.read_until_full(&bytes[earlier_fixed], line + 4);
  if (got.failed) return Earlier::unreadable;
  if (got.bytes < line + 4 || load_u32(&bytes[earlier_fixed + line]) !=
                                  checksum(bytes.data(), earlier_fixed + line, state_offset))
    return Earlier::none;
  writes.kind = static_cast<WriteKind>(bytes[4]);
  writes.account = load_i32(&bytes[8]);
  writes.position = load_i32(&bytes[12]);
  writes.master_length = load_u64(&bytes[16]);
  writes.ledger_length = load_u64(&bytes[24]);
  writes.old_record = decode_account(&bytes[32]);
  writes.new_record = decode_account(&bytes[132]);
  writes.new_entry = decode_entry(&bytes[232]);
  writes.trail_length = load_u64(&bytes[276]);
  writes.trail_line.assign(reinterpret_cast<const char*>(&bytes[earlier_fixed]), line);
  state = bytes[state_offset];
  return Earlier::pending;
}

// Put right, on disk, and ended (its first byte spoiled) before anything
// else is written: true when there was none.
bool put_right_earlier_journal(const Folder& folder) {
  FileWrites writes;
  unsigned char state = 0;
  switch (read_earlier_journal(folder, writes, state)) {
    case Earlier::none:
      return true;
    case Earlier::unreadable:
      return false;
    case Earlier::pending:
      break;
  }
  const bool put_right = state == to_take_back ? take_back(folder, writes) : finish(folder, writes);
  if (!put_right || !flush_data(folder)) return false;
  OpenFile file(folder, journal_file_name, OpenMode::update);
  const unsigned char ended = 0;
  return file.ok() && file.seek(0) && file.write(&ended, 1) && file.sync();
}

}  // namespace

Saved carry_out(const Folder& folder, const FileWrites& writes, uint64_t checkpoint_past) {
  Log log(folder);
  if (log.unreadable()) return Saved::failed;
  if (removes_only(writes.kind)) return carry_out_alone(log, folder, writes);
  const std::optional<uint64_t> at = log.append(writes);
  if (!at) return Saved::failed;
  // The one flush a save waits for.
  if (!log.flush()) {
    // Nothing is written yet; a record that cannot be spoiled would be
    // carried out by the next start.
    return log.spoil(*at) ? Saved::failed : Saved::uncertain;
  }
  // From here the save stands. A passing fault gets a second try.
  if (finish(folder, writes) || finish(folder, writes)) {
    // Should this not land, making the writes again changes nothing.
    (void)log.applied_to(log.last_end());
    if (log.last_end() > checkpoint_past && flush_data(folder)) (void)log.begin_again(false);
    return Saved::done;
  }
  if (!log.write_byte(*at + state_offset, to_take_back, true)) return Saved::uncertain;
  // Should this fail as well, the log now says to take it back.
  if (take_back(folder, writes)) (void)log.applied_to(log.last_end());
  return Saved::failed;
}

bool recover_interrupted_save(const Folder& folder) {
  if (!put_right_earlier_journal(folder)) return false;
  Log log(folder);
  if (log.missing()) return true;
  if (log.unreadable()) return false;
  if (!log.header()) return true;
  return carry_out_from(log, folder, log.header()->applied);
}

bool replay_save_log(const Folder& folder) {
  if (!put_right_earlier_journal(folder)) return false;
  Log log(folder);
  if (log.missing()) return true;
  if (log.unreadable()) return false;
  if (!log.header()) return true;
  return carry_out_from(log, folder, header_size);
}

// A log without records since it began again holds nothing the data files
// lack on disk: there is nothing to checkpoint.
bool checkpoint_save_log(const Folder& folder, bool flush_log) {
  Log log(folder);
  if (log.missing()) return true;
  if (log.unreadable()) return false;
  if (!log.header()) return true;
  if (!carry_out_from(log, folder, log.header()->applied)) return false;
  FileWrites writes;
  unsigned char state = 0;
  uint64_t next = 0;
  const Log::Read first = log.read(header_size, writes, state, next);
  if (first == Log::Read::unreadable) return false;
  if (first == Log::Read::none && log.header()->applied == header_size) return true;
  return flush_data(folder) && log.begin_again(flush_log);
}

JournalState journal_state(const Folder& folder) {
  {
    FileWrites earlier;
    unsigned char state = 0;
    switch (read_earlier_journal(folder, earlier, state)) {
      case Earlier::none:
        break;
      case Earlier::unreadable:
        return JournalState::unreadable;
      case Earlier::pending:
        return JournalState::pending;
    }
  }
  Log log(folder);
  if (log.missing()) return JournalState::none;
  if (log.unreadable()) return JournalState::unreadable;
  if (!log.header()) return JournalState::none;
  FileWrites writes;
  unsigned char state = 0;
  uint64_t next = 0;
  switch (log.read(log.header()->applied, writes, state, next)) {
    case Log::Read::none:
      return JournalState::none;
    case Log::Read::unreadable:
      return JournalState::unreadable;
    case Log::Read::record:
      break;
  }
  return JournalState::pending;
}

}  // namespace kastero
