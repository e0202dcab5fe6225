// check, second pass: each entry of KASTERO.DAT as the counter writes it,
// and as the entry that follows its account's previous one.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "calendar.hpp"
#include "check.hpp"
#include "files/record_scanner.hpp"
#include "ledger/interest_rule.hpp"
#include "ledger/ledger_entry.hpp"
#include "money_text.hpp"
#include "text_encoding.hpp"

namespace kastero::back_office {

namespace {

enum class Particular { initial, cash, cheque, other };

Particular particular_of(const char* field) {
  // The text with its NUL; what follows the NUL carries no meaning.
  if (std::memcmp(field, "CASH", 5) == 0) return Particular::cash;
  if (std::memcmp(field, "CHEQUE", 7) == 0) return Particular::cheque;
  if (std::memcmp(field, "INITIAL", 8) == 0) return Particular::initial;
  return Particular::other;
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

class EntryChecker {
 public:
  EntryChecker(AccountIndex* index, Findings& findings) : index_(index), findings_(findings) {}

  void check(const LedgerEntry& e, long number) {
    number_ = number;
    const Particular particular = particular_of(e.particular);
    const bool dated = is_valid_date(e.day, e.month, e.year);
    const bool known_kind = e.kind == 'D' || e.kind == 'W';
    if (particular == Particular::other)
      add("particular " + quoted(field_text(e.particular, LedgerEntry::particular_width)) +
          " is none of INITIAL, CASH, CHEQUE");
    if (!dated)
      add("date " + std::to_string(e.day) + "/" + std::to_string(e.month) + "/" +
          std::to_string(e.year) + " is not a valid date");
    if (!known_kind) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(e.kind));
      add("kind " + quoted(cp437_char(static_cast<unsigned char>(e.kind))) + " (" + code +
          ") is neither D nor W");
    }
    const bool interest_ok = money("interest", e.interest);
    const bool amount_ok = money("amount", e.amount);
    const bool balance_ok = money("balance", e.balance);
    const bool amounts = interest_ok && amount_ok && balance_ok;
    if (index_ == nullptr) return;
    AccountState* account = index_->find(e.account_no);
    if (account == nullptr) {
      add("account " + std::to_string(e.account_no) + " is not in INITIAL.DAT");
      return;
    }
    const bool opening = particular == Particular::initial && e.kind == 'D';
    const bool first = account->start == AccountState::no_entry;
    float previous = 0;
    if (first) {
      if (!opening)
        add("the first entry of account " + std::to_string(e.account_no) +
            " is not an opening entry (INITIAL, D)");
      account->start = dated ? pack_date(e.day, e.month, e.year) : AccountState::undated;
    } else {
      if (particular == Particular::initial)
        add("a second opening entry of account " + std::to_string(e.account_no));
      previous = account->last_balance;
    }
    if (amounts && known_kind && std::isfinite(previous))
      follows(e, *account, first, previous, dated);
    account->last_balance = e.balance;
    account->last_entry = static_cast<uint32_t>(number);
  }

 private:
  void add(std::string text) { findings_.add(DataFile::ledger, number_, std::move(text)); }

  // Non-finite and negative amounts; true for a usable one.
  bool money(const char* what, float value) {
    if (!std::isfinite(value)) {
      add(std::string(what) + " is " + exact_money(value));
      return false;
    }
    if (value < 0) add(std::string(what) + " " + exact_money(value) + " is negative");
    return true;
  }

  // The interest and the balance as the counter computes them from the
  // account's previous balance: its first entry comes with none and no
  // interest; every later one earns on the balance before it.
  void follows(const LedgerEntry& e, const AccountState& account, bool first, float previous,
               bool dated) {
    if (first) {
      if (e.interest != 0) add("interest " + exact_money(e.interest) + " on a first entry");
    } else if (dated && account.start != AccountState::undated) {
      const float due =
          interest_between(packed_day(account.start), packed_month(account.start),
                           packed_year(account.start), e.day, e.month, e.year, previous);
      if (e.interest != due)
        add("interest " + exact_money(e.interest) + " is not the " + exact_money(due) +
            " due on the previous balance " + exact_money(previous));
    }
    // In double, rounded once, as the counter forms it.
    const double moved = e.kind == 'D' ? static_cast<double>(previous) + e.amount
                                       : static_cast<double>(previous) - e.amount;
    const float expected = static_cast<float>(moved + e.interest);
    if (e.balance != expected)
      add("balance " + exact_money(e.balance) + " is not the " + exact_money(expected) +
          " that the previous balance " + exact_money(previous) +
          ", the amount and the interest give");
  }

  AccountIndex* index_;
  Findings& findings_;
  long number_ = 0;
};

}  // namespace

FileScan check_ledger_file(const std::string& path, AccountIndex* index, Findings& findings) {
  FileScan scan;
  RecordScanner file(path.c_str(), LedgerEntry::record_size);
  EntryChecker checker(index, findings);
  LedgerEntry e;
  while (const unsigned char* bytes = file.next()) {
    e.decode(bytes);
    checker.check(e, ++scan.records);
  }
  scan.present = !file.missing();
  scan.readable = !file.failed();
  check_file_end(DataFile::ledger, scan, file.fragment_bytes(), findings);
  return scan;
}

}  // namespace kastero::back_office
