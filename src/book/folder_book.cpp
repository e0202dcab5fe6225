#include "book/folder_book.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "book/folder_guard.hpp"
#include "book/folder_trail.hpp"
#include "book/save_journal.hpp"
#include "book/save_rules.hpp"
#include "files/block_writer.hpp"
#include "files/data_lock.hpp"
#include "files/fragments.hpp"
#include "files/open_file.hpp"
#include "files/record_scanner.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"

namespace kastero {

namespace {

constexpr int32_t largest_account_number = std::numeric_limits<int32_t>::max();

// The save's view of the files: their lengths in whole records. A file the
// save appends to has its trailing fragment kept aside first, since the
// save cuts it.
bool whole_lengths(const Folder& folder, FileWrites& writes) {
  const bool appends_master = writes.kind == WriteKind::open_account;
  const bool appends_ledger = appends_master || writes.kind == WriteKind::transaction;
  const struct {
    const char* name;
    std::size_t record_size;
    uint64_t* length;
    bool appended;
  } files[] = {{master_file_name, AccountRecord::size, &writes.master_length, appends_master},
               {ledger_file_name, LedgerEntry::size, &writes.ledger_length, appends_ledger}};
  for (const auto& f : files) {
    if (f.appended && !keep_trailing_fragment(folder, f.name, f.record_size)) return false;
    OpenFile file(folder, f.name, OpenMode::read);
    if (file.missing()) {
      *f.length = 0;
      continue;
    }
    if (!file.ok()) return false;
    const std::int64_t length = file.size();
    if (length < 0) return false;
    *f.length = static_cast<uint64_t>(length) - static_cast<uint64_t>(length) % f.record_size;
  }
  return true;
}

// One save's turn: under the data lock, from the recovery of what an
// earlier save left to its end; only the lock's holder may carry a save out.
// What the last save told of its failure is forgotten as the next begins.
class SaveTurn {
 public:
  SaveTurn(const Folder& folder, bool& trail_short)
      : forgot_((trail_short = false, (void)take_refused_file(), true)),
        turn_(folder),
        lock_(folder),
        ready_(lock_.held() && recover_interrupted_save(folder)) {}
  bool ready() const { return ready_; }

 private:
  bool forgot_;
  // Let go after the lock: the next counter in turn finds it free.
  Turn turn_;
  DataLock lock_;
  bool ready_;
};

// Words the waiting notice shows while someone else holds the folder's lock.
constexpr const char* waiting_for_lock = "THE BOOK: ANOTHER COUNTER HOLDS IT";

// Brings both data files into being, and clears the ledger of entries an
// account 1 left behind, before the first account is opened. Nothing is
// told: a disk that fails here fails the save later, and says so then.
void first_run_steps(const Folder& folder) {
  (void)carry_out(folder, FileWrites{.kind = WriteKind::first_run, .account = 1});
}

// Entries that already carry the new number were left by an account whose
// closing stopped half-way; they must not pass to the new holder. Entries
// of a number the master file still holds (a damaged file) are kept.
bool clear_leftover_entries(const Folder& folder, int32_t account) {
  LedgerEntry first;
  const Lookup leftover = find_first_entry(folder, account, first);
  if (leftover == Lookup::absent) return true;
  if (leftover == Lookup::unreadable) return false;
  AccountRecord holder;
  const Lookup held = find_master_record(folder, account, holder);
  if (held == Lookup::unreadable) return false;
  if (held == Lookup::found) return true;
  return carry_out(folder, FileWrites{.kind = WriteKind::clear_entries, .account = account}) ==
         Saved::done;
}

// What the book holds when its trail begins, copied whole records as they
// are into KASTERO.STK (the master file's, then the ledger's) and flushed
// before the record that takes stock of them: the trail's first state,
// which the audit replays from. Nothing when the master file holds none.
enum class Stocktaking { not_needed, taken, failed };
Stocktaking take_stock(const Folder& folder, Stock& stock) {
  {
    const std::optional<int32_t> last = last_account_number(folder);
    if (!last) return Stocktaking::failed;
    OpenFile master(folder, master_file_name, OpenMode::read);
    if (master.missing()) return Stocktaking::not_needed;
    if (!master.ok()) return Stocktaking::failed;
    const std::int64_t length = master.size();
    if (length < 0) return Stocktaking::failed;
    if (length < static_cast<std::int64_t>(AccountRecord::size)) return Stocktaking::not_needed;
  }
  OpenFile out(folder, stock_file_name, OpenMode::rewrite);
  if (!out.ok()) return Stocktaking::failed;
  BlockWriter writer(out);
  const struct {
    const char* name;
    std::size_t size;
    uint64_t* count;
    std::string* sha;
  } files[] = {{master_file_name, AccountRecord::size, &stock.accounts, &stock.master_sha256},
               {ledger_file_name, LedgerEntry::size, &stock.entries, &stock.ledger_sha256}};
  for (const auto& f : files) {
    Sha256 sha;
    RecordScanner scan(folder, f.name, f.size);
    while (const unsigned char* record = scan.next()) {
      sha.add(record, f.size);
      ++*f.count;
      if (!writer.put(record, f.size)) return Stocktaking::failed;
    }
    if (scan.failed()) return Stocktaking::failed;
    *f.sha = sha.hex_digest();
  }
  if (!writer.flush() || !out.sync() || !out.close() || !folder.sync()) return Stocktaking::failed;
  return Stocktaking::taken;
}

}  // namespace

// The save's record goes after the trail's last whole line (a torn one is
// kept aside and cut); a book that held accounts before its trail began
// has them taken stock of first, so that the trail explains every one.
bool FolderBook::put_on_record(FileWrites& writes, const AuditEvent& event) {
  std::optional<TrailState> state = read_trail_state(folder_);
  if (!state) return false;
  // A trail short of the last save's mark is not begun again nor added to.
  if (const std::optional<TrailMark> mark = read_trail_mark(folder_);
      mark && short_of(*mark, state->end.records, state->whole_length)) {
    trail_short_ = true;
    return false;
  }
  if (state->end.records == 0) {
    Stock stock;
    const Stocktaking stocktaking = take_stock(folder_, stock);
    if (stocktaking == Stocktaking::failed) return false;
    if (stocktaking == Stocktaking::taken) {
      if (state->length > state->whole_length &&
          !keep_tail(folder_, trail_file_name, state->whole_length))
        return false;
      FileWrites taking{.kind = WriteKind::stock, .trail_length = state->whole_length};
      const AuditEvent taken{.change = Change::stock, .date = event.date, .stock = stock};
      taking.trail_line = audit_line(taken, counter_, audit_now(), state->end) + "\n";
      if (carried_out(taking) != Saved::done) return false;
      state = read_trail_state(folder_);
      if (!state) return false;
    }
  }
  if (state->length > state->whole_length &&
      !keep_tail(folder_, trail_file_name, state->whole_length))
    return false;
  writes.trail_length = state->whole_length;
  writes.trail_line = audit_line(event, counter_, audit_now(), state->end) + "\n";
  return true;
}

Saved FolderBook::carried_out(const FileWrites& writes) {
  const Saved outcome = carry_out(folder_, writes, checkpoint_past_);
  if (outcome == Saved::done) {
    // A mark that could not be written lags, and is made good by the next.
    if (const std::optional<TrailMark> mark = mark_after(writes.trail_length, writes.trail_line))
      (void)write_trail_mark(folder_, *mark);
  }
  return outcome;
}

// Another holder of the folder's lock is waited for while the operator's
// patience lasts.
LockPatience FolderBook::lock_waits() {
  Patience* const p = patience();
  if (p == nullptr) return LockPatience(nullptr, nullptr);
  return LockPatience(
      [p](std::chrono::milliseconds waited) { return p->keep_waiting(waiting_for_lock, waited); },
      [p] { p->waited(); });
}

std::string FolderBook::why_not_saved() {
  if (std::exchange(trail_short_, false))
    return std::string(trail_file_name) + " IS MISSING OR CUT SHORT";
  std::string refused = take_refused_file();
  if (refused.empty()) return {};
  return refused.substr(refused.rfind('/') + 1) + " IS NOT A PLAIN FILE";
}

FolderBook::Start FolderBook::start() {
  if (const std::optional<std::string> refused = first_unplain_file(folder_)) {
    refused_file_ = refused->substr(refused->rfind('/') + 1);
    return Start::not_plain_file;
  }
  const LockPatience waits = lock_waits();
  const DataLock lock(folder_);
  if (!lock.held()) return Start::no_lock;
  if (!replay_save_log(folder_)) return Start::not_put_right;
  const std::optional<TrailState> state = read_trail_state(folder_);
  if (!state) return Start::not_put_right;
  const std::optional<TrailMark> mark = read_trail_mark(folder_);
  if (mark && short_of(*mark, state->end.records, state->whole_length)) return Start::trail_short;
  return Start::ready;
}

// Nothing is told: a counter that cannot checkpoint as it leaves leaves
// the log to the next start, as one that is stopped does. No one is left
// to give the wait up, so it is given up after a while: whoever holds the
// lock so long checkpoints in its turn, or the next start does.
FolderBook::~FolderBook() {
  if (!saved_ || !checkpoint_at_exit_) return;
  const LockPatience waits(
      [](std::chrono::milliseconds waited) { return waited < std::chrono::seconds(2); }, nullptr);
  const SaveTurn turn(folder_, trail_short_);
  if (turn.ready()) (void)checkpoint_save_log(folder_);
}

// The trail's end is read before the account: a closing and an opening
// again between the two reads leave the closing after the holder's mark,
// where the save finds it.
Lookup FolderBook::find_account(int32_t account, AccountRecord& into, Holder* holder) {
  const LockPatience waits = lock_waits();
  if (holder != nullptr) {
    const std::optional<TrailState> state = read_trail_state(folder_);
    if (!state) return Lookup::unreadable;
    *holder = Holder{.mark = state->end.records, .place = state->whole_length};
  }
  return lookup(account, into);
}

// An account's record is found where it was last, unless a removal has
// moved it since (then that place holds another account or none), and
// only then sought from the start: a transaction reads the master file
// once, not once for each of its lookups.
Lookup FolderBook::lookup(int32_t account, AccountRecord& into, int32_t* position) {
  if (const auto hint = positions_.find(account); hint != positions_.end()) {
    const Lookup there = master_record_at(folder_, hint->second, account, into);
    if (there == Lookup::unreadable) return there;
    if (there == Lookup::found) {
      if (position != nullptr) *position = hint->second;
      return there;
    }
    positions_.erase(hint);
  }
  int32_t found_at = 0;
  const Lookup found = find_master_record(folder_, account, into, &found_at);
  if (found == Lookup::found) {
    positions_[account] = found_at;
    if (position != nullptr) *position = found_at;
  }
  return found;
}

// The opening entry likewise: entries are only added at the end or removed,
// so the same bytes at the same place are still the account's first entry.
Lookup FolderBook::opening_entry(int32_t account, LedgerEntry& into) {
  if (const auto hint = openings_.find(account); hint != openings_.end()) {
    LedgerEntry there;
    const Lookup at = ledger_entry_at(folder_, hint->second.index, there);
    if (at == Lookup::unreadable) return at;
    unsigned char a[LedgerEntry::size], b[LedgerEntry::size];
    encode(there, a);
    encode(hint->second.entry, b);
    if (at == Lookup::found && std::memcmp(a, b, sizeof a) == 0) {
      into = there;
      return at;
    }
    openings_.erase(hint);
  }
  uint64_t index = 0;
  const Lookup start = find_first_entry(folder_, account, into, &index);
  if (start == Lookup::found) openings_[account] = OpeningEntry{index, into};
  return start;
}

// What the rules ask of the folder, read through the book's hints. The
// place where the account's record was found is kept for the save that
// rewrites it.
class FolderBook::OnFolder final : public OnFile {
 public:
  explicit OnFolder(FolderBook& book) : book_(book) {}

  Lookup account(int32_t account, AccountRecord& into) override {
    return book_.lookup(account, into, &position_);
  }
  std::optional<bool> closed_since(const Holder& holder, int32_t account) override {
    return closing_since(book_.folder_, holder.place, account);
  }
  Lookup opening_entry(int32_t account, LedgerEntry& into) override {
    return book_.opening_entry(account, into);
  }
  bool entries_of(int32_t account, std::vector<LedgerEntry>& into) override {
    return each_ledger_entry_of(book_.folder_, account,
                                [&](const LedgerEntry& e) { into.push_back(e); });
  }
  std::optional<int32_t> last_account_number() override {
    return kastero::last_account_number(book_.folder_);
  }

  int32_t position() const { return position_; }

 private:
  FolderBook& book_;
  int32_t position_ = 0;
};

NextNumber FolderBook::next_account_number() {
  const LockPatience waits = lock_waits();
  const std::optional<int32_t> last = last_account_number(folder_);
  if (!last) return {};
  if (*last == largest_account_number) return {.state = Numbering::exhausted};
  if (*last == 0) {
    const SaveTurn turn(folder_, trail_short_);
    if (turn.ready() && last_account_number(folder_) == 0) first_run_steps(folder_);
  }
  return {.state = Numbering::given, .number = *last + 1};
}

std::optional<float> FolderBook::interest_due(int32_t account, float balance, Date today) {
  const LockPatience waits = lock_waits();
  OnFolder on_file(*this);
  return kastero::interest_due(on_file, account, balance, today);
}

bool FolderBook::each_entry(int32_t account, const std::function<void(const LedgerEntry&)>& visit) {
  const LockPatience waits = lock_waits();
  return each_ledger_entry_of(folder_, account, visit);
}

bool FolderBook::each_account(const std::function<void(const AccountRecord&)>& visit) {
  const LockPatience waits = lock_waits();
  return each_master_record(folder_, visit);
}

std::optional<FileWrites> FolderBook::writes_for(const AuditEvent& change, int32_t position) {
  FileWrites writes{.account = change.account, .position = position};
  if (change.before) writes.old_record = *change.before;
  if (change.after) writes.new_record = *change.after;
  if (!change.entries.empty()) writes.new_entry = change.entries.front();
  switch (change.change) {
    case Change::open:
      writes.kind = WriteKind::open_account;
      break;
    case Change::transaction:
      writes.kind = WriteKind::transaction;
      break;
    case Change::modify:
      writes.kind = WriteKind::modify;
      break;
    case Change::close:
      // The master record goes first, and the entries only once it is
      // gone: an open account never loses its history.
      writes = FileWrites{.kind = WriteKind::close, .account = change.account};
      return put_on_record(writes, change) ? std::optional(writes) : std::nullopt;
    case Change::stock:
      return std::nullopt;  // taken by put_on_record alone
  }
  if (!whole_lengths(folder_, writes) || !put_on_record(writes, change)) return std::nullopt;
  return writes;
}

Opened FolderBook::open_account(const Opening& o) {
  const LockPatience waits = lock_waits();
  const SaveTurn turn(folder_, trail_short_);
  if (!turn.ready()) return {};
  // The number is taken here, under the lock.
  OnFolder on_file(*this);
  const Ruling ruling = opening_ruling(o, on_file);
  if (ruling.refusal) return {.outcome = *ruling.refusal};
  const int32_t account = ruling.change.account;
  if (!clear_leftover_entries(folder_, account)) return {};
  const std::optional<FileWrites> writes = writes_for(ruling.change, 0);
  if (!writes) return {};
  saved_ = true;
  return {.outcome = carried_out(*writes), .account = account};
}

Saved FolderBook::post(const Posting& p) {
  const LockPatience waits = lock_waits();
  const SaveTurn turn(folder_, trail_short_);
  if (!turn.ready()) return Saved::failed;
  OnFolder on_file(*this);
  const Ruling ruling = posting_ruling(p, on_file);
  return made(ruling, on_file.position());
}

Saved FolderBook::change_name_address(int32_t account, std::string_view name,
                                      std::string_view address, Date date,
                                      std::optional<Holder> holder) {
  const LockPatience waits = lock_waits();
  const SaveTurn turn(folder_, trail_short_);
  if (!turn.ready()) return Saved::failed;
  OnFolder on_file(*this);
  const Ruling ruling = renaming_ruling(account, name, address, date, holder, on_file);
  return made(ruling, on_file.position());
}

Saved FolderBook::close_account(int32_t account, Date date, std::optional<Holder> holder) {
  const LockPatience waits = lock_waits();
  const SaveTurn turn(folder_, trail_short_);
  if (!turn.ready()) return Saved::failed;
  OnFolder on_file(*this);
  const Ruling ruling = closing_ruling(account, date, holder, on_file);
  return made(ruling, on_file.position());
}

Saved FolderBook::made(const Ruling& ruling, int32_t position) {
  if (ruling.refusal) return *ruling.refusal;
  const std::optional<FileWrites> writes = writes_for(ruling.change, position);
  if (!writes) return Saved::failed;
  saved_ = true;
  return carried_out(*writes);
}

}  // namespace kastero
