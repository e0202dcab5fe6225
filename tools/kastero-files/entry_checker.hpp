#pragma once
// The rules of one ledger entry: as the counter writes it, and as the entry
// that follows its account's previous one. check runs for every entry of a
// ledger of millions, so the common case is kept short and the words of a
// finding are made only when there is one.

#include <cstdint>

#include "account_index.hpp"
#include "calendar.hpp"
#include "findings.hpp"
#include "ledger/ledger_file.hpp"

namespace kastero::back_office {

// Takes each account's entries in file order. One for each thread, and only
// that thread's accounts.
class EntryChecker {
 public:
  // index: nullptr when the accounts are not known.
  EntryChecker(AccountIndex* index, Findings& findings) : index_(index), findings_(&findings) {}

  void check(const LedgerEntry& e, long number);

 private:
  enum class Particular : uint8_t { initial, cash, cheque, other };
  bool valid_date(const LedgerEntry& e);
  void follows(const LedgerEntry& e, const AccountState& account, bool first, float previous,
               bool dated, long number);
  [[gnu::cold]] void report_entry(const LedgerEntry& e, Particular particular, bool dated,
                                  long number);
  [[gnu::cold]] void report(long number, std::string text);

  AccountIndex* index_;
  Findings* findings_;
  // The last valid date seen, as entries come in runs of one day, and its
  // end day number.
  Date last_valid_date_;
  int64_t last_end_day_ = 0;
};

}  // namespace kastero::back_office
