#pragma once
// Every record's sums done again by the counter's own rules (save_rules.hpp's
// balance_after, the interest rule of ledger/interest_rule.hpp): a record
// whose balances, amount and interest do not add up was not formed by a
// save, however well it is chained.
//
// The interest of an entry is counted from the date of the account's
// first entry, as the replay so far holds it (its opening's, or the
// stock-taking's first entry of an account the book held then), to the
// entry's own date.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "book/audit_check.hpp"
#include "book/audit_trail.hpp"
#include "book/book_image.hpp"
#include "ledger/ledger_entry.hpp"

namespace kastero {

class TrailArithmetic {
 public:
  // Record n, in the trail's order; what does not add up is a finding.
  // `snapshot`: what the stock-taking kept, for a first record that takes
  // stock.
  void check(uint64_t n, const TrailRecord& record, const FileImages* snapshot,
             std::vector<AuditFinding>& findings);

 private:
  std::unordered_map<int32_t, LedgerEntry> first_entries_;
};

}  // namespace kastero
