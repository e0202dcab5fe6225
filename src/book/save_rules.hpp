#pragma once
// Each save's rules, once: from what the book holds now to the change the
// save makes, or why it makes none. The change is the trail's record of
// it, and holds every record the save writes: the account before and
// after, and the entries it adds or removes. The rules ask the book only
// what they need, in their order, so a save that is refused early reads no
// more; a book answers from what is on file under its lock, and writes the
// change in one atomic step.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "book/audit_trail.hpp"
#include "book/book.hpp"
#include "files/lookup.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"
#include "text/date.hpp"

namespace kastero {

// What the rules ask of a book, each answered from what is on file now.
class OnFile {
 public:
  virtual ~OnFile() = default;
  virtual Lookup account(int32_t account, AccountRecord& into) = 0;
  // Whether a closing of the account was put on record since the holder
  // was read; nothing when the book cannot tell.
  virtual std::optional<bool> closed_since(const Holder& holder, int32_t account) = 0;
  // The account's first entry: the one its interest is counted from.
  virtual Lookup opening_entry(int32_t account, LedgerEntry& into) = 0;
  // Every entry of the account, in order; false when not all could be read.
  virtual bool entries_of(int32_t account, std::vector<LedgerEntry>& into) = 0;
  // The number of the last account, 0 for none; nothing when unreadable.
  virtual std::optional<int32_t> last_account_number() = 0;
};

// What the rules make of a save.
struct Ruling {
  std::optional<Saved> refusal;  // why no change is made; nothing when it is
  AuditEvent change;             // the change, when one is made
};

Ruling opening_ruling(const Opening& opening, OnFile& on_file);
Ruling posting_ruling(const Posting& posting, OnFile& on_file);
// An empty text keeps the one on file.
Ruling renaming_ruling(int32_t account, std::string_view name, std::string_view address, Date date,
                       const std::optional<Holder>& holder, OnFile& on_file);
Ruling closing_ruling(int32_t account, Date date, const std::optional<Holder>& holder,
                      OnFile& on_file);

// The interest due on `day` for the balance: 2% for every whole 30 days
// since the account's opening entry, 0 without one; nothing when the
// ledger cannot be read, which must not pass for an account without
// interest.
std::optional<float> interest_due(OnFile& on_file, int32_t account, float balance, Date day);

// The balance a transaction leaves, formed in double and rounded once.
inline float balance_after(float last_balance, char kind, float amount, float interest) {
  const double moved = kind == 'D' ? static_cast<double>(last_balance) + amount
                                   : static_cast<double>(last_balance) - amount;
  return static_cast<float>(moved + interest);
}

}  // namespace kastero
