#include "book/folder_book.hpp"

#include <cmath>
#include <limits>

#include "book/save_journal.hpp"
#include "files/data_lock.hpp"
#include "ledger/interest.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"

namespace kastero {

namespace {

constexpr int32_t largest_account_number = std::numeric_limits<int32_t>::max();

// Brings both data files into being, and clears the ledger of entries an
// account 1 left behind, before the first account is opened. Nothing is
// told: a disk that fails here fails the save later, and says so then.
void first_run_steps() {
  const float placeholder = 1.1f;
  SaveScope save(SaveKind::first_run, 1);
  if (save.begun() && append_account(make_account(1, "abc", "xyz", placeholder)) &&
      remove_account(1) &&
      append_entry(make_entry(1, Date{.day = 1, .month = 1, .year = 1997}, 'D', "INITIAL",
                              placeholder, placeholder, placeholder)) &&
      remove_entries(1)) {
    (void)save.commit();  // undone when it fails: the first account then starts afresh
  }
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
  return held == Lookup::found || remove_entries(account);
}

// Neither the record nor any entry of the account is left; a read that
// fails proves nothing.
bool is_closed(int32_t account) {
  AccountRecord record;
  LedgerEntry entry;
  return kastero::find_account(account, record) == Lookup::absent &&
         find_first_entry(account, entry) == Lookup::absent;
}

Saved outcome(bool made) {
  return made ? Saved::done : Saved::failed;
}

}  // namespace

bool FolderBook::recover() {
  DataLock readers_wait;
  return recover_interrupted_save();
}

Lookup FolderBook::find_account(int32_t account, AccountRecord& into) {
  return kastero::find_account(account, into);
}

NextNumber FolderBook::next_account_number() {
  const std::optional<int32_t> last = last_account_number();
  if (!last) return {};
  if (*last == largest_account_number) return {.state = Numbering::exhausted};
  if (*last == 0) {
    DataLock lock;
    if (recover_interrupted_save()) first_run_steps();
  }
  return {.state = Numbering::given, .number = *last + 1};
}

std::optional<float> FolderBook::interest_due(int32_t account, float balance, Date today) {
  return kastero::interest_due(account, balance, today);
}

bool FolderBook::each_entry(int32_t account, const std::function<void(const LedgerEntry&)>& visit) {
  return each_entry_of(account, visit);
}

bool FolderBook::each_account(const std::function<void(const AccountRecord&)>& visit) {
  return kastero::each_account(visit);
}

Opened FolderBook::open_account(const Opening& o) {
  DataLock lock;
  if (!recover_interrupted_save()) return {};
  // An unreadable master file is not an empty one: numbering from it would
  // give a number that is already taken.
  const std::optional<int32_t> last = last_account_number();
  if (!last) return {};
  if (*last == largest_account_number) return {.outcome = Saved::no_number_left};
  const int32_t account = *last + 1;
  if (!clear_leftover_entries(account)) return {};
  // An account must never stay on file without its opening entry.
  SaveScope save(SaveKind::open_account, account);
  if (!save.begun() || !append_account(make_account(account, o.name, o.address, o.deposit)) ||
      !append_entry(make_entry(account, o.date, 'D', "INITIAL", 0.0f, o.deposit, o.deposit))) {
    save.put_right();
    return {};
  }
  return {.outcome = outcome(save.commit()), .account = account};
}

Saved FolderBook::post(const Posting& p) {
  DataLock lock;
  if (!recover_interrupted_save()) return Saved::failed;
  // Everything the new balance rests on is read again here, at the save.
  AccountRecord before;
  int32_t position = 0;
  const Lookup held = kastero::find_account(p.account, before, &position);
  if (held == Lookup::absent) return Saved::account_closed;
  if (held == Lookup::unreadable) return Saved::failed;
  if (p.kind == 'W' && p.amount > before.balance) return Saved::balance_changed;
  const std::optional<float> due =
      kastero::interest_due(p.account, before.balance, p.interest_date);
  if (!due) return Saved::failed;
  AccountRecord after = before;
  after.balance = balance_after(before.balance, p.kind, p.amount, *due);
  if (!std::isfinite(after.balance)) return Saved::failed;
  // The balance must never change without the entry that explains it.
  SaveScope save(SaveKind::transaction, p.account, position);
  if (!save.begun() || !rewrite_account(position, after, before) ||
      !append_entry(
          make_entry(p.account, p.date, p.kind, p.particular, *due, p.amount, after.balance))) {
    save.put_right();
    return Saved::failed;
  }
  return outcome(save.commit());
}

Saved FolderBook::change_name_address(int32_t account, std::string_view name,
                                      std::string_view address) {
  DataLock lock;
  if (!recover_interrupted_save()) return Saved::failed;
  // The kept texts come from a read known to have worked: an unreadable
  // file must not put an empty name in place of the real one.
  AccountRecord before;
  int32_t position = 0;
  const Lookup held = kastero::find_account(account, before, &position);
  if (held == Lookup::absent) return Saved::account_closed;
  if (held == Lookup::unreadable) return Saved::failed;
  AccountRecord after = before;
  set_name_address(after, name.empty() ? before.name() : std::string(name),
                   address.empty() ? before.address() : std::string(address));
  // The journal puts the old record back should the rewrite fail or stop.
  SaveScope save(SaveKind::modify, account, position);
  if (!save.begun() || !rewrite_account(position, after, before)) {
    save.put_right();
    return Saved::failed;
  }
  return outcome(save.commit());
}

Saved FolderBook::close_account(int32_t account) {
  DataLock lock;
  if (!recover_interrupted_save()) return Saved::failed;
  AccountRecord record;
  const Lookup held = kastero::find_account(account, record);
  if (held == Lookup::absent) return Saved::account_closed;
  if (held == Lookup::unreadable) return Saved::failed;
  // The master record goes first, and the entries only once it is gone: an
  // open account never loses its history. A closing that fails half-way is
  // put right by the journal (the entries follow the record, now or at the
  // next start), and told as done only if it is.
  SaveScope save(SaveKind::close, account);
  if (!save.begun()) return Saved::failed;
  if (remove_account(account) && remove_entries(account)) return outcome(save.commit());
  save.put_right();
  return outcome(is_closed(account));
}

}  // namespace kastero
