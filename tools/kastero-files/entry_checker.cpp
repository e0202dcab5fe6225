/*
 * Holds the slow side of the ledger entry checks: the work done when an entry breaks a rule, when
 * its date differs from the one before it, or when double precision cannot settle the interest.
 * EntryReader judges an entry alone and fills in its EntryFacts; EntryChecker then sets those
 * against the account's previous entry. Both turn a breach into words here and add it to their
 * Findings under the entry's number.
 */
#include "entry_checker.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "calendar.hpp"
#include "files/folder.hpp"
#include "files/little_endian.hpp"
#include "ledger/interest_rule.hpp"
#include "money_text.hpp"
#include "text_encoding.hpp"

namespace kastero::back_office {

namespace {

bool sane_money(float value) {
  return std::isfinite(value) && value >= 0;
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// What is wrong with an amount of money; nothing when it is sane.
std::string money_words(const char* what, float value) {
  // Tested first because a NaN is not below 0 and would pass the next test; minus infinity is also
  // worded here, not as negative.
  if (!std::isfinite(value)) return std::string(what) + " is " + exact_money(value);
  if (value < 0) return std::string(what) + " " + exact_money(value) + " is negative";
  return {};
}

}  // namespace

float interest_in_extended(float balance, int32_t periods) {
  return interest_for_periods(balance, periods);
}

EntryReader::EntryReader(Findings& findings) : findings_(&findings) {
  // No date is taken for known before one is seen: 0/0/0 is none.
  learn_date(0, 0, 0);
}

// The date is stored before it is tested, so a run of entries with the same invalid date also
// costs one call; the flags and end_day_ stay 0 for it.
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

void EntryReader::report(const unsigned char* record, bool dated, long number) {
  const LedgerEntry e = decode_entry(record);
  const auto add = [&](std::string text) {
    findings_->add(DataFile::ledger, number, std::move(text));
  };
  // The lengths take in the NUL: "CASH" is compared over 5 bytes, so CASHX is refused while bytes
  // after the NUL are ignored. This has to agree with the masks in read().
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

// For Rule::balance, due is built from the interest the entry itself carries, so wrong interest
// alone gives one finding: after 1000 with 60 due, a deposit of 500 with interest 50 and balance
// 1550 breaks only Rule::interest.
void EntryChecker::report(Rule rule, const EntryFacts& e, long number, float due, float previous) {
  const std::string account = std::to_string(e.account);
  std::string text;
  switch (rule) {
    case Rule::in_master:
      text = "account " + account + " is not in " + master_file_name;
      break;
    case Rule::opening:
      text = "the first entry of account " + account + " is not an opening entry (INITIAL, D)";
      break;
    case Rule::one_opening:
      text = "a second opening entry of account " + account;
      break;
    case Rule::first_interest:
      text = "interest " + exact_money(e.interest) + " on a first entry";
      break;
    case Rule::interest:
      text = "interest " + exact_money(e.interest) + " is not the " + exact_money(due) +
             " due on the previous balance " + exact_money(previous);
      break;
    case Rule::balance:
      text = "balance " + exact_money(e.balance) + " is not the " + exact_money(due) +
             " that the previous balance " + exact_money(previous) +
             ", the amount and the interest give";
      break;
  }
  findings_->add(DataFile::ledger, number, std::move(text));
}

}  // namespace kastero::back_office
