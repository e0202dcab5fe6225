#include "entry_checker.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "calendar.hpp"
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

void EntryRules::check(const LedgerEntry& e, long number, EntryFacts& facts) {
  // The text with its NUL; what follows the NUL carries no meaning.
  const Particular particular = std::memcmp(e.particular, "CASH", 5) == 0      ? Particular::cash
                                : std::memcmp(e.particular, "CHEQUE", 7) == 0  ? Particular::cheque
                                : std::memcmp(e.particular, "INITIAL", 8) == 0 ? Particular::initial
                                                                               : Particular::other;
  const Date& last = last_valid_date_;
  bool dated = e.day == last.day && e.month == last.month && e.year == last.year;
  if (!dated && is_valid_date(e.day, e.month, e.year)) {
    dated = true;
    last_valid_date_ = Date{e.day, e.month, e.year};
    last_start_ = static_cast<uint32_t>(start_day_number(e.day, e.month, e.year));
    last_end_day_ = static_cast<int32_t>(end_day_number(e.day, e.month, e.year));
  }
  if (particular == Particular::other || (e.kind != 'D' && e.kind != 'W') || !dated ||
      !sane_money(e.interest) || !sane_money(e.amount) || !sane_money(e.balance)) [[unlikely]]
    report(e, particular, dated, number);
  facts.account = e.account_no;
  facts.start = dated ? last_start_ : AccountState::undated;
  facts.end_day = dated ? last_end_day_ : 0;
  facts.interest = e.interest;
  facts.amount = e.amount;
  facts.balance = e.balance;
  facts.kind = e.kind;
  facts.initial = particular == Particular::initial;
  facts.dated = dated;
}

void EntryRules::report(const LedgerEntry& e, Particular particular, bool dated, long number) {
  auto add = [&](std::string text) { findings_->add(DataFile::ledger, number, std::move(text)); };
  if (particular == Particular::other)
    add("particular " + quoted(field_text(e.particular, LedgerEntry::particular_width)) +
        " is none of INITIAL, CASH, CHEQUE");
  if (!dated) add("date " + date_words(e) + " is not a valid date");
  if (e.kind != 'D' && e.kind != 'W') {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(e.kind));
    add("kind " + quoted(cp437_char(static_cast<unsigned char>(e.kind))) + " (" + code +
        ") is neither D nor W");
  }
  const std::pair<const char*, float> amounts[] = {
      {"interest", e.interest}, {"amount", e.amount}, {"balance", e.balance}};
  for (const auto& [what, value] : amounts)
    if (std::string words = money_words(what, value); !words.empty()) add(std::move(words));
}

void AccountRules::check(const EntryFacts& e, long number) {
  if (index_ == nullptr) return;
  AccountState* account = index_->find(e.account);
  if (account == nullptr) [[unlikely]] {
    report(number, "account " + std::to_string(e.account) + " is not in INITIAL.DAT");
    return;
  }
  const bool first = account->start == AccountState::no_entry;
  float previous = 0;
  if (first) {
    if (!e.initial || e.kind != 'D') [[unlikely]]
      report(number, "the first entry of account " + std::to_string(e.account) +
                         " is not an opening entry (INITIAL, D)");
    account->start = e.start;
  } else {
    if (e.initial) [[unlikely]]
      report(number, "a second opening entry of account " + std::to_string(e.account));
    previous = account->last_balance;
  }
  if ((e.kind == 'D' || e.kind == 'W') && std::isfinite(e.interest) && std::isfinite(e.amount) &&
      std::isfinite(e.balance) && std::isfinite(previous))
    follows(e, *account, first, previous, number);
  account->last_balance = e.balance;
  account->last_entry = static_cast<uint32_t>(number);
}

// The interest and the balance as the counter computes them from the
// account's previous balance: its first entry comes with none and no
// interest; every later one earns on the balance before it.
void AccountRules::follows(const EntryFacts& e, const AccountState& account, bool first,
                           float previous, long number) {
  if (first) {
    if (e.interest != 0) [[unlikely]]
      report(number, "interest " + exact_money(e.interest) + " on a first entry");
  } else if (e.dated && account.start != AccountState::undated) {
    const float due =
        interest_for_periods(previous, periods_between_day_numbers(account.start, e.end_day));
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

void AccountRules::report(long number, std::string text) {
  findings_->add(DataFile::ledger, number, std::move(text));
}

}  // namespace kastero::back_office
