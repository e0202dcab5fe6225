/*
 * Recomputes the sums in each audit trail record and adds a finding wherever the recorded figure
 * differs from what the save rules give. Records must come in trail order, because the check
 * carries each account's first ledger entry from one call to the next: a stock or opening record
 * supplies it, a closing drops it, and transactions count their interest from it. The sums come
 * from the same interest_from and balance_after that the saves use, so equal input gives equal
 * bits.
 */
#include "book/trail_arithmetic.hpp"

#include <bit>
#include <optional>
#include <string>

#include "book/save_rules.hpp"
#include "ledger/interest.hpp"
#include "master/account_record.hpp"
#include "text/json.hpp"

namespace kastero {

namespace {

// The rules give one value to the bit: a sum that differs in its last bit,
// or in the sign of a zero, was not formed by them.
bool same(float a, float b) {
  // Plain == would take 0.0 and -0.0 as equal, and a NaN as different from itself.
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

std::string money(float value) {
  return json::single(value);
}

std::string date_text(const LedgerEntry& e) {
  return std::to_string(e.day) + "/" + std::to_string(e.month) + "/" + std::to_string(e.year);
}

}  // namespace

void TrailArithmetic::check(uint64_t n, const TrailRecord& record, const FileImages* snapshot,
                            std::vector<AuditFinding>& findings) {
  // What is not whole is the replay's to tell.
  if (!record.whole_change) return;
  const std::optional<Change> change = record.change();
  const AuditEvent& e = record.event;
  const auto tell = [&](std::string text) { findings.push_back({n, std::move(text)}); };
  if (change == Change::stock) {
    first_entries_.clear();
    if (snapshot == nullptr) return;
    // The bound leaves out a partial entry at the end of the ledger image.
    for (std::size_t at = 0; at + LedgerEntry::size <= snapshot->ledger.size();
         at += LedgerEntry::size) {
      const LedgerEntry first = decode_entry(snapshot->ledger.data() + at);
      // emplace keeps the entry already there, so later entries of the same account change
      // nothing.
      first_entries_.emplace(first.account_no, first);
    }
    return;
  }
  const std::optional<AccountRecord>& before = e.before;
  const std::optional<AccountRecord>& after = e.after;
  if (change == Change::close) {
    // Numbers come back: when 7 is the last account and is closed, the next opening gets 7 again.
    // Were the old entry kept, the emplace at that opening would do nothing and interest would run
    // from the former holder's date.
    first_entries_.erase(e.account);
    return;
  }
  if (change == Change::modify) {
    if (before && after && !same(before->balance, after->balance))
      tell("a change of name and address that changes the balance from " + money(before->balance) +
           " to " + money(after->balance));
    return;
  }
  if ((change != Change::open && change != Change::transaction) || !after || e.entries.size() != 1)
    return;
  const LedgerEntry* entry = &e.entries[0];
  // An opening is a deposit on nothing, with no interest due yet.
  const bool opening = change == Change::open;
  if (!opening && !before) return;
  const float last_balance = opening ? 0.0f : before->balance;
  float due = 0.0f;
  const LedgerEntry* first = nullptr;
  if (!opening) {
    if (const auto it = first_entries_.find(after->account_no); it != first_entries_.end()) {
      first = &it->second;
      // Interest is due on the balance before the money moves, as in posting_ruling.
      due = interest_from(*first, last_balance, entry->date());
    }
  }
  const std::string kind = entry->kind == 'W' ? "withdrawal" : "deposit";
  if (entry->kind == 'W' && entry->amount > last_balance)
    tell("a withdrawal of " + money(entry->amount) + " over the balance of " + money(last_balance));
  if (!same(entry->interest, due))
    tell("an interest of " + money(entry->interest) + " where the rule gives " + money(due) +
         (first != nullptr ? " (from " + date_text(*first) + " to " + date_text(*entry) + ")"
                           : std::string(opening ? " at an opening" : " (no entry before it)")));
  // Uses the recorded interest, not the one due, so a wrong interest is told once and not again as
  // a wrong balance. With 100 on file, a withdrawal of 30 and a recorded interest of 2, the
  // balance must be 72, even where the rule gives an interest of 4.
  if (const float rule = balance_after(last_balance, entry->kind, entry->amount, entry->interest);
      !same(after->balance, rule))
    tell("a balance of " + money(after->balance) + " after a " + kind + " of " +
         money(entry->amount) + " with interest " + money(entry->interest) + " on " +
         money(last_balance) + ", where the rule gives " + money(rule));
  if (!same(entry->balance, after->balance))
    tell("an entry whose balance " + money(entry->balance) + " is not the account's " +
         money(after->balance) + " after it");
  if (opening) first_entries_.emplace(after->account_no, *entry);
}

}  // namespace kastero
