#include "book/save_rules.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "ledger/interest.hpp"

namespace kastero {

namespace {

constexpr int32_t largest_account_number = std::numeric_limits<int32_t>::max();

Ruling refused(Saved why) {
  return Ruling{.refusal = why, .change = {}};
}

Ruling made(AuditEvent change) {
  return Ruling{.refusal = std::nullopt, .change = std::move(change)};
}

// The account as the save finds it, held by the holder the screen showed:
// nothing, or why the save is refused. An account no longer on file is
// closed, and so is one whose holder's account was closed since, whoever
// holds the number now; a book that cannot tell fails the save.
std::optional<Saved> held(int32_t account, const std::optional<Holder>& holder, OnFile& on_file,
                          AccountRecord& into) {
  switch (on_file.account(account, into)) {
    case Lookup::found:
      break;
    case Lookup::absent:
      return Saved::account_closed;
    case Lookup::unreadable:
      return Saved::failed;
  }
  if (!holder) return std::nullopt;
  const std::optional<bool> closed = on_file.closed_since(*holder, account);
  if (!closed) return Saved::failed;
  if (*closed) return Saved::account_closed;
  return std::nullopt;
}

}  // namespace

std::optional<float> interest_due(OnFile& on_file, int32_t account, float balance, Date day) {
  LedgerEntry opening;
  switch (on_file.opening_entry(account, opening)) {
    case Lookup::found:
      return interest_from(opening, balance, day);
    case Lookup::absent:
      return 0.0f;
    case Lookup::unreadable:
      break;
  }
  return std::nullopt;
}

// The number is the last account's plus one. An unreadable master file is
// not an empty one: numbering from it would give a number already taken.
Ruling opening_ruling(const Opening& o, OnFile& on_file) {
  const std::optional<int32_t> last = on_file.last_account_number();
  if (!last) return refused(Saved::failed);
  if (*last == largest_account_number) return refused(Saved::no_number_left);
  const int32_t account = *last + 1;
  // An account never stands on file without its opening entry.
  const AccountRecord record = make_account(account, o.name, o.address, o.deposit);
  return made(AuditEvent{
      .change = Change::open,
      .account = account,
      .date = o.date,
      .after = record,
      .entries = {make_entry(account, o.date, 'D', "INITIAL", 0.0f, o.deposit, o.deposit)},
      .verifier = o.verifier});
}

// Everything the new balance rests on is read at the save: the balance on
// file, and the opening entry its interest is counted from.
Ruling posting_ruling(const Posting& p, OnFile& on_file) {
  AccountRecord before;
  if (const std::optional<Saved> why = held(p.account, p.holder, on_file, before))
    return refused(*why);
  if (p.kind == 'W' && p.amount > before.balance) return refused(Saved::balance_changed);
  const std::optional<float> due =
      interest_due(on_file, p.account, before.balance, p.interest_date);
  if (!due) return refused(Saved::failed);
  AccountRecord after = before;
  after.balance = balance_after(before.balance, p.kind, p.amount, *due);
  if (!std::isfinite(after.balance)) return refused(Saved::failed);
  // The balance never changes without the entry that explains it.
  return made(AuditEvent{.change = Change::transaction,
                         .account = p.account,
                         .date = p.date,
                         .before = before,
                         .after = after,
                         .entries = {make_entry(p.account, p.date, p.kind, p.particular, *due,
                                                p.amount, after.balance)}});
}

// The kept texts come from a read known to have worked: an unreadable file
// must not put an empty name in place of the real one.
Ruling renaming_ruling(int32_t account, std::string_view name, std::string_view address, Date date,
                       const std::optional<Holder>& holder, OnFile& on_file) {
  AccountRecord before;
  if (const std::optional<Saved> why = held(account, holder, on_file, before)) return refused(*why);
  AccountRecord after = before;
  set_name_address(after, name.empty() ? before.name() : std::string(name),
                   address.empty() ? before.address() : std::string(address));
  return made(AuditEvent{.change = Change::modify,
                         .account = account,
                         .date = date,
                         .before = before,
                         .after = after});
}

// The record keeps every entry the closing removes: a closed account can be
// read back whole.
Ruling closing_ruling(int32_t account, Date date, const std::optional<Holder>& holder,
                      OnFile& on_file) {
  AccountRecord before;
  if (const std::optional<Saved> why = held(account, holder, on_file, before)) return refused(*why);
  AuditEvent closing{.change = Change::close, .account = account, .date = date, .before = before};
  if (!on_file.entries_of(account, closing.entries)) return refused(Saved::failed);
  return made(std::move(closing));
}

}  // namespace kastero
