#pragma once
// The rules of one ledger entry: as the counter writes it, and as the entry
// that follows its account's previous one. check runs for every entry of a
// ledger of millions, so the common case is kept short and the words of a
// finding are made only when there is one.

#include <cstddef>
#include <cstdint>

#include "account_index.hpp"
#include "calendar.hpp"
#include "findings.hpp"
#include "ledger/ledger_entry.hpp"

namespace kastero::back_office {

// What the rules of an account need of one of its entries.
struct EntryFacts {
  int32_t account;
  uint32_t start;   // as AccountState::start would keep it, were it the first
  int32_t end_day;  // its end day number, when dated
  float interest, amount, balance;
  char kind;
  bool initial;  // its particular is INITIAL
  bool dated;
};

// The rules of an entry on its own; one for each shard of the accounts.
class alignas(64) EntryRules {
 public:
  explicit EntryRules(Findings& findings) : findings_(&findings) {}

  void check(const LedgerEntry& e, long number, EntryFacts& facts);

 private:
  enum class Particular : uint8_t { initial, cash, cheque, other };
  [[gnu::cold]] void report(const LedgerEntry& e, Particular particular, bool dated, long number);

  Findings* findings_;
  // The last valid date seen, as entries come in runs of one day, and its
  // day numbers.
  Date last_valid_date_;
  uint32_t last_start_ = 0;
  int32_t last_end_day_ = 0;
};

// The rules of each entry against its account's earlier entries; one for
// each shard of the accounts, each on cache lines of its own, as it is
// written at every entry.
class alignas(64) AccountRules {
 public:
  // index: nullptr when the accounts are not known.
  AccountRules(AccountIndex* index, Findings& findings) : index_(index), findings_(&findings) {}

  // The account's entries come in file order.
  void check(const EntryFacts& e, long number);

 private:
  void follows(const EntryFacts& e, const AccountState& account, bool first, float previous,
               long number);
  [[gnu::cold]] void report(long number, std::string text);

  AccountIndex* index_;
  Findings* findings_;
};

}  // namespace kastero::back_office
