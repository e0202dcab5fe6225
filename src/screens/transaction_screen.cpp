#include <cmath>
#include <optional>
#include <string>

#include "console/console.hpp"
#include "console/fixed_sequences.hpp"
#include "console/forms.hpp"
#include "console/screen_painter.hpp"
#include "files/record_text.hpp"
#include "ledger/ledger_entry.hpp"
#include "ledger/ledger_lookup.hpp"
#include "ledger/save_journal.hpp"
#include "master/account_master.hpp"
#include "master/ask_account_number.hpp"
#include "master/master_lookup.hpp"
#include "screens/save_failure.hpp"

namespace kastero {

namespace {

// The balance a transaction leaves, formed in double and rounded once.
float new_balance_after(float last_balance, char kind, float amount, float interest) {
  const double moved = kind == 'D' ? static_cast<double>(last_balance) + amount
                                   : static_cast<double>(last_balance) - amount;
  return static_cast<float>(moved + interest);
}

const Field particular_field{
    5,
    19,
    "ENTER TRANSACTIONS BY CASH OR CHEQUE",
    5,
    19,
    "(CASH/CHEQUE):",
    FieldKind::text,
    10,
    [](const FieldEntry& e) { return e.text == "CASH" || e.text == "CHEQUE"; },
    "\aENTER CORRECTLY               "};

}  // namespace

void LedgerEntry::transaction_screen() {
  Console& con = console();
  const auto chosen = ask_account_number();
  if (!chosen) return;
  const int32_t account = *chosen;
  AccountMaster master;
  draw_form_frame("TRANSACTION IN ACCOUNT", 29, 137, band_blank);
  const TextDate date = today();
  date_line("DATE: ", 5, 6, date);
  con.move_to(5, 8);
  con.plain_write("ACCOUNT NO. #");
  con.plain_write(account);
  // Name, address and balance from one read that is known to have worked:
  // a balance misread as 0 must never become the base of a new one.
  int32_t position = 0;
  if (find_account(account, master, &position) != Lookup::found) {
    report_save_failure("\aFILE ERROR: TRANSACTION NOT SAVED");
    return;
  }
  const std::string name = load_text(master.holder_name, AccountMaster::name_width);
  const std::string address = load_text(master.holder_address, AccountMaster::address_width);
  const float last_balance = master.balance;
  ScreenPainter().draw_box(25, 10, 75, 13, 218);
  con.move_to(27, 11);
  con.plain_write("NAME  :");
  con.plain_write_stored(name);
  con.move_to(27, 12);
  con.plain_write("ADDRESS:  ");
  con.plain_write_stored(address);
  con.move_to(5, 15);
  con.plain_write("LAST BALANCE  : RS.");
  con.plain_write_money(last_balance);

  const auto kind = ask_one_of("DEPOSIT OR WITHDRAW (D/W) :", 5, 18, 5, 18, 'D', 'W');
  if (!kind) return;
  const auto particular = enter_field(particular_field);
  if (!particular) return;
  Field amount_field{
      5,
      21,
      "ENTER AMOUNT FOR TRANSACTION",
      5,
      21,
      "AMOUNT :RS.",
      FieldKind::amount,
      11,
      [&](const FieldEntry& e) {
        if (!std::isfinite(e.value) || e.value < 1) return false;
        if (*kind == 'W') return e.value <= last_balance;
        // A deposit must leave a balance that can still be stored.
        LedgerEntry probe;
        const float interest = probe.interest_due(account, last_balance);
        return std::isfinite(new_balance_after(last_balance, 'D', e.value, interest));
      },
      "\aINVALID DATA ENTERED             "};
  const auto amount = enter_field(amount_field);
  if (!amount) return;
  erase_row(5, 23);
  if (!confirm_yes_no("SAVE TRANSACTION (Y/N):  ", 40, 20, 40, 20)) return;

  const std::optional<float> due = checked_interest_due(*this, account, last_balance);
  const float interest = due.value_or(0.0f);
  const float balance = new_balance_after(last_balance, *kind, amount->value, interest);
  const char* particular_text = particular->text == "CASH" ? "CASH" : "CHEQUE";
  // The balance must never change without the entry that explains it.
  SaveScope save(SaveKind::transaction, account, position);
  if (!due || !std::isfinite(balance) || !save.begun() ||
      !master.rewrite_balance(account, balance) ||
      !append_entry(account, date.day, date.month, date.year, *kind, particular_text, interest,
                    amount->value, balance)) {
    save.put_right();
    report_save_failure("\aFILE ERROR: TRANSACTION NOT SAVED");
    return;
  }
  if (!save.commit()) report_save_failure("\aFILE ERROR: TRANSACTION NOT SAVED");
}

}  // namespace kastero
