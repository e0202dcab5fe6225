#include "entry_checker.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "calendar.hpp"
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

std::string date_words(const LedgerEntry& e) {
  return std::to_string(e.day) + "/" + std::to_string(e.month) + "/" + std::to_string(e.year);
}

// What is wrong with an amount of money; nothing when it is sane.
std::string money_words(const char* what, float value) {
  if (!std::isfinite(value)) return std::string(what) + " is " + exact_money(value);
  if (value < 0) return std::string(what) + " " + exact_money(value) + " is negative";
  return {};
}

}  // namespace

void EntryChecker::check(const LedgerEntry& e, long number) {
  // The text with its NUL; what follows the NUL carries no meaning.
  const Particular particular = std::memcmp(e.particular, "CASH", 5) == 0      ? Particular::cash
                                : std::memcmp(e.particular, "CHEQUE", 7) == 0  ? Particular::cheque
                                : std::memcmp(e.particular, "INITIAL", 8) == 0 ? Particular::initial
                                                                               : Particular::other;
  const bool known_kind = e.kind == 'D' || e.kind == 'W';
  const bool dated = valid_date(e);
  if (particular == Particular::other || !known_kind || !dated || !sane_money(e.interest) ||
      !sane_money(e.amount) || !sane_money(e.balance)) [[unlikely]]
    report_entry(e, particular, dated, number);
  if (index_ == nullptr) return;
  AccountState* account = index_->find(e.account_no);
  if (account == nullptr) [[unlikely]] {
    report(number, "account " + std::to_string(e.account_no) + " is not in INITIAL.DAT");
    return;
  }
  const bool first = account->start == AccountState::no_entry;
  float previous = 0;
  if (first) {
    if (particular != Particular::initial || e.kind != 'D') [[unlikely]]
      report(number, "the first entry of account " + std::to_string(e.account_no) +
                         " is not an opening entry (INITIAL, D)");
    account->start = dated ? static_cast<uint32_t>(start_day_number(e.day, e.month, e.year))
                           : AccountState::undated;
  } else {
    if (particular == Particular::initial) [[unlikely]]
      report(number, "a second opening entry of account " + std::to_string(e.account_no));
    previous = account->last_balance;
  }
  if (known_kind && std::isfinite(e.interest) && std::isfinite(e.amount) &&
      std::isfinite(e.balance) && std::isfinite(previous))
    follows(e, *account, first, previous, dated, number);
  account->last_balance = e.balance;
  account->last_entry = static_cast<uint32_t>(number);
}

bool EntryChecker::valid_date(const LedgerEntry& e) {
  const Date& last = last_valid_date_;
  if (e.day == last.day && e.month == last.month && e.year == last.year) return true;
  if (!is_valid_date(e.day, e.month, e.year)) return false;
  last_valid_date_ = Date{e.day, e.month, e.year};
  last_end_day_ = end_day_number(e.day, e.month, e.year);
  return true;
}

// The interest and the balance as the counter computes them from the
// account's previous balance: its first entry comes with none and no
// interest; every later one earns on the balance before it.
void EntryChecker::follows(const LedgerEntry& e, const AccountState& account, bool first,
                           float previous, bool dated, long number) {
  if (first) {
    if (e.interest != 0) [[unlikely]]
      report(number, "interest " + exact_money(e.interest) + " on a first entry");
  } else if (dated && account.start != AccountState::undated) {
    // The date is valid, so its end day number is the one kept.
    const float due =
        interest_for_periods(previous, periods_between_day_numbers(account.start, last_end_day_));
    if (e.interest != due) [[unlikely]]
      report(number, "interest " + exact_money(e.interest) + " is not the " + exact_money(due) +
                         " due on the previous balance " + exact_money(previous));
  }
  // In double, rounded once, as the counter forms it.
  const double moved = e.kind == 'D' ? static_cast<double>(previous) + e.amount
                                     : static_cast<double>(previous) - e.amount;
  const float expected = static_cast<float>(moved + e.interest);
  if (e.balance != expected) [[unlikely]]
    report(number, "balance " + exact_money(e.balance) + " is not the " + exact_money(expected) +
                       " that the previous balance " + exact_money(previous) +
                       ", the amount and the interest give");
}

void EntryChecker::report_entry(const LedgerEntry& e, Particular particular, bool dated,
                                long number) {
  if (particular == Particular::other)
    report(number, "particular " + quoted(field_text(e.particular, LedgerEntry::particular_width)) +
                       " is none of INITIAL, CASH, CHEQUE");
  if (!dated) report(number, "date " + date_words(e) + " is not a valid date");
  if (e.kind != 'D' && e.kind != 'W') {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(e.kind));
    report(number, "kind " + quoted(cp437_char(static_cast<unsigned char>(e.kind))) + " (" + code +
                       ") is neither D nor W");
  }
  const std::pair<const char*, float> amounts[] = {
      {"interest", e.interest}, {"amount", e.amount}, {"balance", e.balance}};
  for (const auto& [what, value] : amounts)
    if (std::string words = money_words(what, value); !words.empty())
      report(number, std::move(words));
}

void EntryChecker::report(long number, std::string text) {
  findings_->add(DataFile::ledger, number, std::move(text));
}

}  // namespace kastero::back_office
