#pragma once
// The rules of one ledger entry, in two halves: those of the entry alone,
// as the counter writes it, which any thread can apply to any entry in
// the order it reads them; and those of the entry as the one that follows
// its account's previous one, which need each account's entries in file
// order. check runs for every entry of a ledger of millions, so the common
// case is kept short and without branches that data can mispredict, and
// the words of a finding are made only when there is one.

#include <cstdint>

#include "account_index.hpp"
#include "findings.hpp"
#include "ledger/ledger_file.hpp"

namespace kastero::back_office {

// What the rules of an account's entries need of one entry, small enough
// to hand from the thread that read it to the one that has its account.
struct EntryFacts {
  static constexpr uint8_t initial = 1;     // the particular is INITIAL
  static constexpr uint8_t deposit = 2;     // kind D
  static constexpr uint8_t known_kind = 4;  // kind D or W
  static constexpr uint8_t dated = 8;       // a valid date
  static constexpr uint8_t leap_day = 16;   // 29 February: it starts a day before it ends

  int32_t account;
  uint16_t place;  // in the block it was read in, from 0
  uint8_t flags;
  uint32_t end_day;  // of a valid date: its end day number (interest_rule.hpp)
  float interest, amount, balance;
};
static_assert(sizeof(EntryFacts) == 24);

// interest_for_periods (interest_rule.hpp) to the bit, mostly without its
// extended precision, which costs more than all else of an entry's check:
// in double, and in extended only when the double is too near the middle
// of two floats to tell which one the extended result rounds to.
float interest_for_periods_quickly(float balance, int32_t periods);

// The rules of the entry alone. One for each thread that reads.
class EntryReader {
 public:
  explicit EntryReader(Findings& findings);

  // Of the entry's bytes, as they are in the file; `number` for findings.
  // Into the place the facts go to, so that they are not copied again.
  void read(const unsigned char* record, uint16_t place, long number, EntryFacts& e);
  // Where findings go from now on.
  void report_to(Findings& findings) { findings_ = &findings; }

 private:
  [[gnu::cold]] void report(const unsigned char* record, bool dated, long number);
  [[gnu::cold, gnu::noinline]] void learn_date(int32_t day, int32_t month, int32_t year);

  Findings* findings_;
  // Entries come in runs of one day: the last date seen and what it is.
  int32_t day_, month_, year_;
  uint8_t date_flags_;
  uint32_t end_day_;
};

// The rules of an entry against its account's earlier ones: takes each
// account's entries in file order. One for each share of the accounts.
class EntryChecker {
 public:
  EntryChecker(AccountIndex& index, Findings& findings) : index_(&index), findings_(&findings) {}

  void check(const EntryFacts& e, long number) {
    AccountState* account = index_->find(e.account);
    if (account == nullptr) [[unlikely]]
      not_in_master(e, number);
    else
      follows(e, *account, number);
  }

 private:
  void follows(const EntryFacts& e, AccountState& account, long number);
  [[gnu::cold]] void not_in_master(const EntryFacts& e, long number);
  [[gnu::cold]] void report(long number, std::string text);

  AccountIndex* index_;
  Findings* findings_;
};

}  // namespace kastero::back_office
