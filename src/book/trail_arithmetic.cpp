#include "book/trail_arithmetic.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <string>

#include "book/book.hpp"
#include "ledger/interest.hpp"
#include "master/account_record.hpp"

namespace kastero {

namespace {

// The record a member holds in hex ("bytes"), when it holds one of that
// size; what does not is the replay's to tell.
template <std::size_t Size>
bool bytes_in(const json::Value* v, unsigned char (&out)[Size]) {
  const json::Value* b = v != nullptr ? v->member("bytes") : nullptr;
  const std::string* hex = b != nullptr ? b->text() : nullptr;
  if (hex == nullptr || hex->size() != 2 * Size) return false;
  for (std::size_t i = 0; i < 2 * Size; ++i) {
    const char c = (*hex)[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else
      return false;
    out[i / 2] = static_cast<unsigned char>(i % 2 == 0 ? digit << 4 : out[i / 2] | digit);
  }
  return true;
}

std::optional<AccountRecord> account_in(const json::Value* v) {
  unsigned char bytes[AccountRecord::size];
  if (!bytes_in(v, bytes)) return std::nullopt;
  return decode_account(bytes);
}

std::optional<LedgerEntry> entry_in(const json::Value* v) {
  unsigned char bytes[LedgerEntry::size];
  if (!bytes_in(v, bytes)) return std::nullopt;
  return decode_entry(bytes);
}

// The rules give one value to the bit: a sum that differs in its last bit,
// or in the sign of a zero, was not formed by them.
bool same(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

std::string money(float value) {
  return json::single(value);
}

std::string date_text(const LedgerEntry& e) {
  return std::to_string(e.day) + "/" + std::to_string(e.month) + "/" + std::to_string(e.year);
}

}  // namespace

void TrailArithmetic::check(uint64_t n, const json::Value& record, const ReplayedBook* snapshot,
                            std::vector<AuditFinding>& findings) {
  const json::Value* change = record.member("change");
  const std::string* what = change != nullptr ? change->text() : nullptr;
  if (what == nullptr) return;
  const auto tell = [&](std::string text) { findings.push_back({n, std::move(text)}); };
  if (*what == "stock") {
    first_entries_.clear();
    if (snapshot == nullptr) return;
    for (std::size_t at = 0; at + LedgerEntry::size <= snapshot->ledger.size();
         at += LedgerEntry::size) {
      const LedgerEntry e = decode_entry(snapshot->ledger.data() + at);
      first_entries_.emplace(e.account_no, e);
    }
    return;
  }
  const std::optional<AccountRecord> before = account_in(record.member("before"));
  const std::optional<AccountRecord> after = account_in(record.member("after"));
  const json::Value* entries = record.member("entries");
  const json::Array* list = entries != nullptr ? entries->array() : nullptr;
  if (*what == "close") {
    if (before) first_entries_.erase(before->account_no);
    return;
  }
  if (*what == "modify") {
    if (before && after && !same(before->balance, after->balance))
      tell("a change of name and address that changes the balance from " + money(before->balance) +
           " to " + money(after->balance));
    return;
  }
  if ((*what != "open" && *what != "transaction") || !after || list == nullptr || list->size() != 1)
    return;
  const std::optional<LedgerEntry> entry = entry_in(&(*list)[0]);
  if (!entry) return;
  // An opening is a deposit on nothing, with no interest due yet.
  const bool opening = *what == "open";
  if (!opening && !before) return;
  const float last_balance = opening ? 0.0f : before->balance;
  float due = 0.0f;
  const LedgerEntry* first = nullptr;
  if (!opening) {
    if (const auto it = first_entries_.find(after->account_no); it != first_entries_.end()) {
      first = &it->second;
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
