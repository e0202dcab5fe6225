#include "book/folder_book.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "book/folder_guard.hpp"
#include "book/folder_trail.hpp"
#include "book/save_journal.hpp"
#include "files/block_writer.hpp"
#include "files/data_lock.hpp"
#include "files/fragments.hpp"
#include "files/open_file.hpp"
#include "files/record_scanner.hpp"
#include "ledger/interest.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "text/today.hpp"

namespace kastero {

namespace {

constexpr int32_t largest_account_number = std::numeric_limits<int32_t>::max();

Saved saved(SaveOutcome outcome) {
  switch (outcome) {
    case SaveOutcome::done:
      return Saved::done;
    case SaveOutcome::uncertain:
      return Saved::uncertain;
    case SaveOutcome::failed:
      break;
  }
  return Saved::failed;
}

// The save's view of the files: their lengths in whole records. A file the
// save appends to has its trailing fragment kept aside first, since the
// save cuts it.
bool whole_lengths(SavePlan& plan) {
  FileSystem& fs = file_system();
  const bool appends_master = plan.kind == SaveKind::open_account;
  const bool appends_ledger = appends_master || plan.kind == SaveKind::transaction;
  const struct {
    const char* name;
    std::size_t record_size;
    uint64_t* length;
    bool appended;
  } files[] = {{master_file_name, AccountRecord::size, &plan.master_length, appends_master},
               {ledger_file_name, LedgerEntry::size, &plan.ledger_length, appends_ledger}};
  for (const auto& f : files) {
    if (f.appended && !keep_trailing_fragment(f.name, f.record_size)) return false;
    OpenFile file(f.name, OpenMode::read);
    if (file.missing()) {
      *f.length = 0;
      continue;
    }
    if (!file.ok()) return false;
    const std::int64_t length = fs.size(file.handle());
    if (length < 0) return false;
    *f.length = static_cast<uint64_t>(length) - static_cast<uint64_t>(length) % f.record_size;
  }
  return true;
}

// One save under the data lock, from the recovery of what an earlier one
// left to its end; only the lock's holder may carry a save out.
// What the last save told of its failure is forgotten as the next begins.
class Save {
 public:
  explicit Save(bool& trail_short)
      : forgot_((trail_short = false, (void)take_refused_file(), true)),
        ready_(lock_.held() && recover_interrupted_save()) {}
  bool ready() const { return ready_; }

 private:
  bool forgot_;
  DataLock lock_;
  bool ready_;
};

// Words the waiting notice shows while someone else holds the folder's lock.
constexpr const char* waiting_for_lock = "THE BOOK: ANOTHER COUNTER HOLDS IT";

// Brings both data files into being, and clears the ledger of entries an
// account 1 left behind, before the first account is opened. Nothing is
// told: a disk that fails here fails the save later, and says so then.
void first_run_steps() {
  (void)carry_out(SavePlan{.kind = SaveKind::first_run, .account = 1});
}

// Entries that already carry the new number were left by an account whose
// closing stopped half-way; they must not pass to the new holder. Entries
// of a number the master file still holds (a damaged file) are kept.
bool clear_leftover_entries(int32_t account) {
  LedgerEntry first;
  const Lookup leftover = find_first_entry(account, first);
  if (leftover == Lookup::absent) return true;
  if (leftover == Lookup::unreadable) return false;
  AccountRecord holder;
  const Lookup held = kastero::find_account(account, holder);
  if (held == Lookup::unreadable) return false;
  if (held == Lookup::found) return true;
  return carry_out(SavePlan{.kind = SaveKind::clear_entries, .account = account}) ==
         SaveOutcome::done;
}

// What the book holds when its trail begins, copied whole records as they
// are into KASTERO.STK (the master file's, then the ledger's) and flushed
// before the record that takes stock of them: the trail's first state,
// which the audit replays from. Nothing when the master file holds none.
std::optional<std::optional<Stock>> take_stock() {
  FileSystem& fs = file_system();
  {
    const std::optional<int32_t> last = last_account_number();
    if (!last) return std::nullopt;
    OpenFile master(master_file_name, OpenMode::read);
    if (master.missing()) return std::optional<Stock>{};
    if (!master.ok()) return std::nullopt;
    const std::int64_t length = fs.size(master.handle());
    if (length < 0) return std::nullopt;
    if (length < static_cast<std::int64_t>(AccountRecord::size)) return std::optional<Stock>{};
  }
  Stock stock;
  OpenFile out(stock_file_name, OpenMode::rewrite);
  if (!out.ok()) return std::nullopt;
  BlockWriter writer(out.handle());
  const struct {
    const char* name;
    std::size_t size;
    uint64_t* count;
    std::string* sha;
  } files[] = {{master_file_name, AccountRecord::size, &stock.accounts, &stock.master_sha256},
               {ledger_file_name, LedgerEntry::size, &stock.entries, &stock.ledger_sha256}};
  for (const auto& f : files) {
    Sha256 sha;
    RecordScanner scan(f.name, f.size);
    while (const unsigned char* record = scan.next()) {
      sha.add(record, f.size);
      ++*f.count;
      if (!writer.put(record, f.size)) return std::nullopt;
    }
    if (scan.failed()) return std::nullopt;
    *f.sha = sha.hex_digest();
  }
  if (!writer.flush() || !fs.sync(out.handle()) || !out.close() || !sync_working_directory())
    return std::nullopt;
  return std::optional<Stock>{stock};
}

// Whether the trail, from `place` (a whole length it had) to where it ends
// now, puts on record a closing of the account: the holder read at `place`
// is gone then, whoever holds the number since. Nothing when the trail
// cannot be read, or is shorter than it was: it is not the trail the
// holder was read on.
std::optional<bool> closed_since(uint64_t place, int32_t account) {
  const std::optional<TrailState> state = read_trail_state();
  if (!state || state->whole_length < place) return std::nullopt;
  if (state->whole_length == place) return false;
  OpenFile file(trail_file_name, OpenMode::read);
  if (!file.ok() || !file_system().seek(file.handle(), place)) return std::nullopt;
  // The member is searched for as a save writes it; a quote inside a
  // text is escaped, so no name or address can hold it.
  const std::string closing = "\"change\":\"close\",\"account\":" + std::to_string(account) + ",";
  std::vector<char> buffer(1 << 16);
  std::string carried;
  uint64_t left = state->whole_length - place;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(left, buffer.size()));
    if (!read_exactly(file.handle(), buffer.data(), want)) return std::nullopt;
    left -= want;
    carried.append(buffer.data(), want);
    if (carried.find(closing) != std::string::npos) return true;
    // What may hold the start of the member goes on to the next block.
    carried.erase(0, carried.size() > closing.size() ? carried.size() - closing.size() : 0);
  }
  return false;
}

// The holder the save rests on still holds the account on file: nothing
// when a book cannot tell.
std::optional<bool> still_held(const std::optional<Holder>& holder, int32_t account) {
  if (!holder) return true;
  const std::optional<bool> closed = closed_since(holder->place, account);
  if (!closed) return std::nullopt;
  return !*closed;
}

}  // namespace

// The save's record goes after the trail's last whole line (a torn one is
// kept aside and cut); a book that held accounts before its trail began
// has them taken stock of first, so that the trail explains every one.
bool FolderBook::put_on_record(SavePlan& plan, const AuditEvent& event) {
  std::optional<TrailState> state = read_trail_state();
  if (!state) return false;
  // A trail short of the last save's mark is not begun again nor added to.
  if (const std::optional<TrailMark> mark = read_trail_mark();
      mark && short_of(*mark, state->end.records, state->whole_length)) {
    trail_short_ = true;
    return false;
  }
  if (state->end.records == 0) {
    const std::optional<std::optional<Stock>> stock = take_stock();
    if (!stock) return false;
    if (*stock) {
      if (state->length > state->whole_length && !keep_tail(trail_file_name, state->whole_length))
        return false;
      SavePlan taking{.kind = SaveKind::stock, .trail_length = state->whole_length};
      const AuditEvent taken{.change = Change::stock, .date = event.date, .stock = **stock};
      taking.trail_line = audit_line(taken, counter_, audit_now(), state->end) + "\n";
      if (carried_out(taking) != SaveOutcome::done) return false;
      state = read_trail_state();
      if (!state) return false;
    }
  }
  if (state->length > state->whole_length && !keep_tail(trail_file_name, state->whole_length))
    return false;
  plan.trail_length = state->whole_length;
  plan.trail_line = audit_line(event, counter_, audit_now(), state->end) + "\n";
  return true;
}

// The save carried out, and its line's reach marked once it is on disk.
SaveOutcome FolderBook::carried_out(const SavePlan& plan) {
  const SaveOutcome outcome = carry_out(plan);
  if (outcome == SaveOutcome::done) {
    // A mark that could not be written lags, and is made good by the next.
    if (const std::optional<TrailMark> mark = mark_after(plan.trail_length, plan.trail_line))
      (void)write_trail_mark(*mark);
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
  if (const std::optional<std::string> refused = first_unplain_file()) {
    refused_file_ = *refused;
    return Start::not_plain_file;
  }
  const LockPatience waits = lock_waits();
  const DataLock lock;
  if (!lock.held()) return Start::no_lock;
  if (!recover_interrupted_save()) return Start::not_put_right;
  const std::optional<TrailState> state = read_trail_state();
  if (!state) return Start::not_put_right;
  const std::optional<TrailMark> mark = read_trail_mark();
  if (mark && short_of(*mark, state->end.records, state->whole_length)) return Start::trail_short;
  return Start::ready;
}

// The trail's end is read before the account: a closing and an opening
// again between the two reads leave the closing after the holder's mark,
// where the save finds it.
Lookup FolderBook::find_account(int32_t account, AccountRecord& into, Holder* holder) {
  const LockPatience waits = lock_waits();
  if (holder != nullptr) {
    const std::optional<TrailState> state = read_trail_state();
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
    const Lookup there = account_at(hint->second, account, into);
    if (there == Lookup::unreadable) return there;
    if (there == Lookup::found) {
      if (position != nullptr) *position = hint->second;
      return there;
    }
    positions_.erase(hint);
  }
  int32_t found_at = 0;
  const Lookup found = kastero::find_account(account, into, &found_at);
  if (found == Lookup::found) {
    positions_[account] = found_at;
    if (position != nullptr) *position = found_at;
  }
  return found;
}

// The opening entry likewise: entries are only added at the end or removed,
// so the same bytes at the same place are still the account's first entry.
std::optional<float> FolderBook::interest_on_file(int32_t account, float balance, Date today) {
  if (const auto hint = openings_.find(account); hint != openings_.end()) {
    LedgerEntry there;
    const Lookup at = entry_at(hint->second.index, there);
    if (at == Lookup::unreadable) return std::nullopt;
    unsigned char a[LedgerEntry::size], b[LedgerEntry::size];
    encode(there, a);
    encode(hint->second.entry, b);
    if (at == Lookup::found && std::memcmp(a, b, sizeof a) == 0)
      return interest_from(there, balance, today);
    openings_.erase(hint);
  }
  LedgerEntry first;
  uint64_t index = 0;
  const Lookup start = find_first_entry(account, first, &index);
  if (start == Lookup::unreadable) return std::nullopt;
  if (start == Lookup::absent) return 0.0f;
  openings_[account] = OpeningEntry{index, first};
  return interest_from(first, balance, today);
}

NextNumber FolderBook::next_account_number() {
  const LockPatience waits = lock_waits();
  const std::optional<int32_t> last = last_account_number();
  if (!last) return {};
  if (*last == largest_account_number) return {.state = Numbering::exhausted};
  if (*last == 0) {
    const Save save(trail_short_);
    if (save.ready() && last_account_number() == 0) first_run_steps();
  }
  return {.state = Numbering::given, .number = *last + 1};
}

std::optional<float> FolderBook::interest_due(int32_t account, float balance, Date today) {
  const LockPatience waits = lock_waits();
  return interest_on_file(account, balance, today);
}

bool FolderBook::each_entry(int32_t account, const std::function<void(const LedgerEntry&)>& visit) {
  const LockPatience waits = lock_waits();
  return each_entry_of(account, visit);
}

bool FolderBook::each_account(const std::function<void(const AccountRecord&)>& visit) {
  const LockPatience waits = lock_waits();
  return kastero::each_account(visit);
}

Opened FolderBook::open_account(const Opening& o) {
  const LockPatience waits = lock_waits();
  const Save save(trail_short_);
  if (!save.ready()) return {};
  // The number is taken here, under the lock: the last account's plus one.
  // An unreadable master file is not an empty one: numbering from it would
  // give a number that is already taken.
  const std::optional<int32_t> last = last_account_number();
  if (!last) return {};
  if (*last == largest_account_number) return {.outcome = Saved::no_number_left};
  const int32_t account = *last + 1;
  if (!clear_leftover_entries(account)) return {};
  // An account must never stay on file without its opening entry.
  SavePlan plan{
      .kind = SaveKind::open_account,
      .account = account,
      .new_record = make_account(account, o.name, o.address, o.deposit),
      .new_entry = make_entry(account, o.date, 'D', "INITIAL", 0.0f, o.deposit, o.deposit)};
  if (!whole_lengths(plan) || !put_on_record(plan, AuditEvent{.change = Change::open,
                                                              .account = account,
                                                              .date = o.date,
                                                              .after = plan.new_record,
                                                              .entries = {plan.new_entry},
                                                              .verifier = o.verifier}))
    return {};
  return {.outcome = saved(carried_out(plan)), .account = account};
}

Saved FolderBook::post(const Posting& p) {
  const LockPatience waits = lock_waits();
  const Save save(trail_short_);
  if (!save.ready()) return Saved::failed;
  // Everything the new balance rests on is read again here, at the save.
  SavePlan plan{.kind = SaveKind::transaction, .account = p.account};
  const Lookup held = lookup(p.account, plan.old_record, &plan.position);
  if (held == Lookup::absent) return Saved::account_closed;
  if (held == Lookup::unreadable) return Saved::failed;
  const std::optional<bool> same = still_held(p.holder, p.account);
  if (!same) return Saved::failed;
  if (!*same) return Saved::account_closed;
  const float before = plan.old_record.balance;
  if (p.kind == 'W' && p.amount > before) return Saved::balance_changed;
  const std::optional<float> due = interest_on_file(p.account, before, p.interest_date);
  if (!due) return Saved::failed;
  plan.new_record = plan.old_record;
  plan.new_record.balance = balance_after(before, p.kind, p.amount, *due);
  if (!std::isfinite(plan.new_record.balance)) return Saved::failed;
  // The balance never changes without the entry that explains it.
  plan.new_entry =
      make_entry(p.account, p.date, p.kind, p.particular, *due, p.amount, plan.new_record.balance);
  if (!whole_lengths(plan) || !put_on_record(plan, AuditEvent{.change = Change::transaction,
                                                              .account = p.account,
                                                              .date = p.date,
                                                              .before = plan.old_record,
                                                              .after = plan.new_record,
                                                              .entries = {plan.new_entry}}))
    return Saved::failed;
  return saved(carried_out(plan));
}

Saved FolderBook::change_name_address(int32_t account, std::string_view name,
                                      std::string_view address, std::optional<Holder> holder) {
  const LockPatience waits = lock_waits();
  const Save save(trail_short_);
  if (!save.ready()) return Saved::failed;
  // The kept texts come from a read known to have worked: an unreadable
  // file must not put an empty name in place of the real one.
  SavePlan plan{.kind = SaveKind::modify, .account = account};
  const Lookup held = lookup(account, plan.old_record, &plan.position);
  if (held == Lookup::absent) return Saved::account_closed;
  if (held == Lookup::unreadable) return Saved::failed;
  const std::optional<bool> same = still_held(holder, account);
  if (!same) return Saved::failed;
  if (!*same) return Saved::account_closed;
  plan.new_record = plan.old_record;
  set_name_address(plan.new_record, name.empty() ? plan.old_record.name() : std::string(name),
                   address.empty() ? plan.old_record.address() : std::string(address));
  if (!whole_lengths(plan) || !put_on_record(plan, AuditEvent{.change = Change::modify,
                                                              .account = account,
                                                              .date = today(),
                                                              .before = plan.old_record,
                                                              .after = plan.new_record}))
    return Saved::failed;
  return saved(carried_out(plan));
}

Saved FolderBook::close_account(int32_t account, std::optional<Holder> holder) {
  const LockPatience waits = lock_waits();
  const Save save(trail_short_);
  if (!save.ready()) return Saved::failed;
  AccountRecord record;
  const Lookup held = lookup(account, record);
  if (held == Lookup::absent) return Saved::account_closed;
  if (held == Lookup::unreadable) return Saved::failed;
  const std::optional<bool> same = still_held(holder, account);
  if (!same) return Saved::failed;
  if (!*same) return Saved::account_closed;
  // The record keeps every entry the closing removes: a closed account can
  // be read back whole.
  AuditEvent closing{
      .change = Change::close, .account = account, .date = today(), .before = record};
  if (!each_entry_of(account, [&](const LedgerEntry& e) { closing.entries.push_back(e); }))
    return Saved::failed;
  // The master record goes first, and the entries only once it is gone: an
  // open account never loses its history.
  SavePlan plan{.kind = SaveKind::close, .account = account};
  if (!put_on_record(plan, closing)) return Saved::failed;
  return saved(carried_out(plan));
}

}  // namespace kastero
