#pragma once
// The rules of one ledger entry, in two halves: those of the entry alone,
// as the counter writes it, which any thread can apply to any entry in
// the order it reads them; and those of the entry as the one that follows
// its account's previous one, which need each account's entries in file
// order. check runs for every entry of a ledger of millions, so the common
// case is inline, short and without branches that data can mispredict,
// and the words of a finding are made, out of line, only when there is one.

#include <cmath>
#include <cstdint>
#include <limits>

#include "account_index.hpp"
#include "files/little_endian.hpp"
#include "findings.hpp"
#include "ledger/interest_rule.hpp"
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
[[gnu::cold]] float interest_in_extended(float balance, int32_t periods);
inline float interest_for_periods_quickly(float balance, int32_t periods) {
  if (periods == 0) return 0.0f;
  // Each of the three roundings of the double is within 2^-53 of its
  // value, those in extended precision far closer: the two results are
  // within 2^-51 of each other. Any value within 2^-48 of the double
  // rounds to the same float as the double does, so the extended one does.
  static constexpr double hundredth = static_cast<double>(0.01L);
  const double y = static_cast<double>(balance) * 2.0 * hundredth * static_cast<double>(periods);
  const double margin = std::fabs(y) * 0x1p-48;
  const float low = static_cast<float>(y - margin), high = static_cast<float>(y + margin);
  if (low == high) [[likely]]
    return low;
  return interest_in_extended(balance, periods);
}

// A particular's first eight bytes as one little-endian number: the text
// with its NUL, and which of the bytes it takes.
template <std::size_t N>
constexpr uint64_t particular_bits(const char (&text)[N]) {
  static_assert(N <= 8);
  uint64_t bits = 0;
  for (std::size_t i = 0; i < N; ++i)
    bits |= uint64_t{static_cast<unsigned char>(text[i])} << 8 * i;
  return bits;
}
template <std::size_t N>
constexpr uint64_t particular_mask(const char (&)[N]) {
  return N == 8 ? ~uint64_t{0} : (uint64_t{1} << 8 * N) - 1;
}

// The rules of the entry alone. One for each thread that reads.
class EntryReader {
 public:
  explicit EntryReader(Findings& findings);

  // Of the entry's bytes, as they are in the file; `number` for findings.
  // Into the place the facts go to, so that they are not copied again.
  void read(const unsigned char* record, uint16_t place, long number, EntryFacts& e) {
    const uint64_t particular = load_u64(record + LedgerEntry::particular_offset);
    const bool is_initial = particular == initial_bits;
    // What follows the NUL carries no meaning.
    const bool known_particular = is_initial | ((particular & cash_mask) == cash_bits) |
                                  ((particular & cheque_mask) == cheque_bits);
    const unsigned char kind = record[LedgerEntry::kind_offset];
    const bool deposit = kind == 'D';
    const bool known_kind = deposit | (kind == 'W');
    const int32_t day = load_i32(record + LedgerEntry::day_offset);
    const int32_t month = load_i32(record + LedgerEntry::month_offset);
    const int32_t year = load_i32(record + LedgerEntry::year_offset);
    if ((day != day_) | (month != month_) | (year != year_)) [[unlikely]]
      learn_date(day, month, year);
    e.account = record_account(record);
    e.place = place;
    e.flags = static_cast<uint8_t>((is_initial ? EntryFacts::initial : 0) |
                                   (deposit ? EntryFacts::deposit : 0) |
                                   (known_kind ? EntryFacts::known_kind : 0) | date_flags_);
    e.end_day = end_day_;
    e.interest = load_f32(record + LedgerEntry::interest_offset);
    e.amount = load_f32(record + LedgerEntry::amount_offset);
    e.balance = load_f32(record + LedgerEntry::balance_offset);
    const bool dated = (date_flags_ & EntryFacts::dated) != 0;
    const bool interest = sane(e.interest), amount = sane(e.amount), balance = sane(e.balance);
    const bool money = interest & amount & balance;
    if (!(known_particular & known_kind & dated & money)) [[unlikely]]
      report(record, dated, number);
  }
  // Where findings go from now on.
  void report_to(Findings& findings) { findings_ = &findings; }

 private:
  static constexpr uint64_t initial_bits = particular_bits("INITIAL");
  static constexpr uint64_t cash_bits = particular_bits("CASH");
  static constexpr uint64_t cash_mask = particular_mask("CASH");
  static constexpr uint64_t cheque_bits = particular_bits("CHEQUE");
  static constexpr uint64_t cheque_mask = particular_mask("CHEQUE");

  // No branch, and a NaN fails both.
  static bool sane(float money) {
    return (money >= 0.0f) & (money <= std::numeric_limits<float>::max());
  }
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
      report(Rule::in_master, e, number);
    else
      follows(e, *account, number);
  }

 private:
  enum class Rule { in_master, opening, one_opening, first_interest, interest, balance };

  // The interest and the balance as the counter computes them from the
  // account's previous balance: its first entry comes with none and no
  // interest; every later one earns on the balance before it.
  void follows(const EntryFacts& e, AccountState& account, long number) {
    const bool first = account.start == AccountState::no_entry;
    const bool dated = (e.flags & EntryFacts::dated) != 0;
    float previous = 0;
    if (first) {
      constexpr uint8_t opening = EntryFacts::initial | EntryFacts::deposit;
      if ((e.flags & opening) != opening) [[unlikely]]
        report(Rule::opening, e, number);
      account.start = dated ? e.end_day - ((e.flags & EntryFacts::leap_day) != 0 ? 1 : 0)
                            : AccountState::undated;
    } else {
      if ((e.flags & EntryFacts::initial) != 0) [[unlikely]]
        report(Rule::one_opening, e, number);
      previous = account.last_balance;
    }
    if ((e.flags & EntryFacts::known_kind) != 0 && std::isfinite(e.interest) &&
        std::isfinite(e.amount) && std::isfinite(e.balance) && std::isfinite(previous)) {
      if (first) {
        if (e.interest != 0) [[unlikely]]
          report(Rule::first_interest, e, number);
      } else if (dated && account.start != AccountState::undated) {
        const float due = interest_for_periods_quickly(
            previous, periods_between_day_numbers(account.start, e.end_day));
        if (e.interest != due) [[unlikely]]
          report(Rule::interest, e, number, due, previous);
      }
      // In double, rounded once, as the counter forms it (less an amount
      // is plus its negation, exactly).
      const float amount = (e.flags & EntryFacts::deposit) != 0 ? e.amount : -e.amount;
      const double moved = static_cast<double>(previous) + amount;
      const float expected = static_cast<float>(moved + e.interest);
      if (e.balance != expected) [[unlikely]]
        report(Rule::balance, e, number, expected, previous);
    }
    account.last_balance = e.balance;
    account.last_entry = static_cast<uint32_t>(number);
  }

  // due: the interest or balance the rule wants, on the previous balance.
  [[gnu::cold, gnu::noinline]] void report(Rule rule, const EntryFacts& e, long number,
                                           float due = 0, float previous = 0);

  AccountIndex* index_;
  Findings* findings_;
};

}  // namespace kastero::back_office
