#include "entry_checker.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "calendar.hpp"
#include "files/little_endian.hpp"
#include "ledger/interest_rule.hpp"
#include "money_text.hpp"
#include "text_encoding.hpp"

namespace kastero::back_office {

namespace {

// The first eight bytes of a particular as one little-endian number: the
// text with its NUL, and which of them carry meaning (what follows the
// NUL carries none).
template <std::size_t N>
constexpr uint64_t text_bits(const char (&text)[N]) {
  static_assert(N <= 8);
  uint64_t bits = 0;
  for (std::size_t i = 0; i < N; ++i)
    bits |= uint64_t{static_cast<unsigned char>(text[i])} << 8 * i;
  return bits;
}
template <std::size_t N>
constexpr uint64_t text_mask(const char (&)[N]) {
  return N == 8 ? ~uint64_t{0} : (uint64_t{1} << 8 * N) - 1;
}

bool sane_money(float value) {
  return std::isfinite(value) && value >= 0;
}
// The same for the common case: no branch, and a NaN fails both.
bool sane_money_fast(float value) {
  return (value >= 0.0f) & (value <= std::numeric_limits<float>::max());
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// What is wrong with an amount of money; nothing when it is sane.
std::string money_words(const char* what, float value) {
  if (!std::isfinite(value)) return std::string(what) + " is " + exact_money(value);
  if (value < 0) return std::string(what) + " " + exact_money(value) + " is negative";
  return {};
}

}  // namespace

float interest_for_periods_quickly(float balance, int32_t periods) {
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
  return interest_for_periods(balance, periods);
}

EntryReader::EntryReader(Findings& findings) : findings_(&findings) {
  // No date is taken for known before one is seen: 0/0/0 is none.
  learn_date(0, 0, 0);
}

void EntryReader::learn_date(int32_t day, int32_t month, int32_t year) {
  day_ = day;
  month_ = month;
  year_ = year;
  date_flags_ = 0;
  end_day_ = 0;
  if (!is_valid_date(day, month, year)) return;
  const int64_t end = end_day_number(day, month, year);
  date_flags_ = EntryFacts::dated;
  if (start_day_number(day, month, year) != end) date_flags_ |= EntryFacts::leap_day;
  end_day_ = static_cast<uint32_t>(end);
}

void EntryReader::read(const unsigned char* record, uint16_t place, long number, EntryFacts& e) {
  static constexpr uint64_t initial = text_bits("INITIAL"), cash = text_bits("CASH"),
                            cheque = text_bits("CHEQUE");
  const uint64_t particular = load_u64(record + LedgerEntry::particular_offset);
  const bool is_initial = particular == initial;
  const bool known_particular = is_initial | ((particular & text_mask("CASH")) == cash) |
                                ((particular & text_mask("CHEQUE")) == cheque);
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
  if (!(known_particular & known_kind & dated & sane_money_fast(e.interest) &
        sane_money_fast(e.amount) & sane_money_fast(e.balance))) [[unlikely]]
    report(record, dated, number);
}

void EntryReader::report(const unsigned char* record, bool dated, long number) {
  const LedgerEntry e = decode_entry(record);
  const auto add = [&](std::string text) {
    findings_->add(DataFile::ledger, number, std::move(text));
  };
  if (std::memcmp(e.particular, "CASH", 5) != 0 && std::memcmp(e.particular, "CHEQUE", 7) != 0 &&
      std::memcmp(e.particular, "INITIAL", 8) != 0)
    add("particular " + quoted(field_text(e.particular, LedgerEntry::particular_width)) +
        " is none of INITIAL, CASH, CHEQUE");
  if (!dated)
    add("date " + std::to_string(e.day) + "/" + std::to_string(e.month) + "/" +
        std::to_string(e.year) + " is not a valid date");
  if (e.kind != 'D' && e.kind != 'W') {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(e.kind));
    add("kind " + quoted(cp437_char(static_cast<unsigned char>(e.kind))) + " (" + code +
        ") is neither D nor W");
  }
  const std::pair<const char*, float> amounts[] = {
      {"interest", e.interest}, {"amount", e.amount}, {"balance", e.balance}};
  for (const auto& [what, value] : amounts)
    if (!sane_money(value)) add(money_words(what, value));
}

// The interest and the balance as the counter computes them from the
// account's previous balance: its first entry comes with none and no
// interest; every later one earns on the balance before it.
void EntryChecker::follows(const EntryFacts& e, AccountState& account, long number) {
  const bool first = account.start == AccountState::no_entry;
  const bool dated = (e.flags & EntryFacts::dated) != 0;
  float previous = 0;
  if (first) {
    constexpr uint8_t opening = EntryFacts::initial | EntryFacts::deposit;
    if ((e.flags & opening) != opening) [[unlikely]]
      report(number, "the first entry of account " + std::to_string(e.account) +
                         " is not an opening entry (INITIAL, D)");
    account.start =
        dated ? e.end_day - ((e.flags & EntryFacts::leap_day) != 0 ? 1 : 0) : AccountState::undated;
  } else {
    if ((e.flags & EntryFacts::initial) != 0) [[unlikely]]
      report(number, "a second opening entry of account " + std::to_string(e.account));
    previous = account.last_balance;
  }
  if ((e.flags & EntryFacts::known_kind) != 0 && std::isfinite(e.interest) &&
      std::isfinite(e.amount) && std::isfinite(e.balance) && std::isfinite(previous)) {
    if (first) {
      if (e.interest != 0) [[unlikely]]
        report(number, "interest " + exact_money(e.interest) + " on a first entry");
    } else if (dated && account.start != AccountState::undated) {
      const float due = interest_for_periods_quickly(
          previous, periods_between_day_numbers(account.start, e.end_day));
      if (e.interest != due) [[unlikely]]
        report(number, "interest " + exact_money(e.interest) + " is not the " + exact_money(due) +
                           " due on the previous balance " + exact_money(previous));
    }
    // In double, rounded once, as the counter forms it (less an amount is
    // plus its negation, exactly).
    const float amount = (e.flags & EntryFacts::deposit) != 0 ? e.amount : -e.amount;
    const double moved = static_cast<double>(previous) + amount;
    const float expected = static_cast<float>(moved + e.interest);
    if (e.balance != expected) [[unlikely]]
      report(number, "balance " + exact_money(e.balance) + " is not the " + exact_money(expected) +
                         " that the previous balance " + exact_money(previous) +
                         ", the amount and the interest give");
  }
  account.last_balance = e.balance;
  account.last_entry = static_cast<uint32_t>(number);
}

void EntryChecker::not_in_master(const EntryFacts& e, long number) {
  report(number, "account " + std::to_string(e.account) + " is not in INITIAL.DAT");
}

void EntryChecker::report(long number, std::string text) {
  findings_->add(DataFile::ledger, number, std::move(text));
}

}  // namespace kastero::back_office
