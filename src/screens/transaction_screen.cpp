/*
 * Takes one deposit or withdrawal for an account: it shows the holder and balance, asks for kind,
 * particular and amount, and posts them after a yes. One lookup supplies the record shown, the
 * holder sent with the posting and the balance that limits the amount. The book has the last word,
 * as balance, account or date may have changed meanwhile, and refusal turns its outcome into the
 * text for the operator.
 */
#include <cmath>
#include <optional>

#include "book/book.hpp"
#include "book/save_rules.hpp"
#include "console/console.hpp"
#include "console/fixed_sequences.hpp"
#include "console/forms.hpp"
#include "console/screen_painter.hpp"
#include "screens/save_failure.hpp"
#include "screens/screens.hpp"
#include "text/today.hpp"

namespace kastero {

namespace {

// The comparison is exact, so "cash" or "CASH " is refused. The posting below relies on these two
// words being the only ones to pass: what is not CASH is sent as CHEQUE.
const Field particular_field{
    .value_column = 5,
    .value_row = 19,
    .prompt = "ENTER TRANSACTIONS BY CASH OR CHEQUE",
    .input_column = 5,
    .input_row = 19,
    .label = "(CASH/CHEQUE):",
    .kind = FieldKind::text,
    .buffer_size = 10,
    .accepts = [](const FieldEntry& e) { return e.text == "CASH" || e.text == "CHEQUE"; },
    .message = "\aENTER CORRECTLY               "};

// Saved::failed has no case and gets the default text, whose "\aFILE ERROR: " start lets
// told_with_reason add the book's reason.
const char* refusal(Saved outcome) {
  switch (outcome) {
    case Saved::balance_changed:
      return "\aBALANCE CHANGED: TRANSACTION NOT SAVED";
    case Saved::account_closed:
      return "\aACCOUNT CLOSED: TRANSACTION NOT SAVED";
    case Saved::uncertain:
      return unfinished_save;
    case Saved::date_changed:
      return "\aDATE CHANGED: TRANSACTION NOT SAVED";
    default:
      return "\aFILE ERROR: TRANSACTION NOT SAVED";
  }
}

}  // namespace

void transaction_screen(Console& con, Book& book) {
  const auto chosen = ask_account_number(con, book);
  if (!chosen) return;
  const int32_t account = *chosen;
  draw_form_frame(con, "TRANSACTION IN ACCOUNT", 29, 137, band_blank);
  const Date date = today();
  date_line(con, "DATE: ", 5, 6, date);
  con.move_to(5, 8);
  con.write("ACCOUNT NO. #");
  con.write(account);
  // Name, address and balance from one read that is known to have worked:
  // a balance misread as 0 must never be shown as the one to work from.
  AccountRecord shown;
  Holder holder;
  // An account that is gone and a file that cannot be read end alike here, before a balance is
  // shown or an amount asked for.
  if (book.find_account(account, shown, &holder) != Lookup::found) {
    report_save_failure(con, refusal(Saved::failed));
    return;
  }
  const float last_balance = shown.balance;
  ScreenPainter(con).draw_box(25, 10, 75, 13, 218);
  con.move_to(27, 11);
  con.write("NAME  :");
  con.write_stored(shown.name());
  con.move_to(27, 12);
  con.write("ADDRESS:  ");
  con.write_stored(shown.address());
  con.move_to(5, 15);
  con.write("LAST BALANCE  : RS.");
  con.write_money(last_balance);

  const auto kind = ask_one_of(con, "DEPOSIT OR WITHDRAW (D/W) :", 5, 18, 5, 18, 'D', 'W');
  if (!kind) return;
  const auto particular = enter_field(con, particular_field);
  if (!particular) return;
  // Built here and not beside particular_field, because its check needs the kind and the balance
  // of this run. It captures them by reference, so it must not outlive this call.
  const Field amount_field{
      .value_column = 5,
      .value_row = 21,
      .prompt = "ENTER AMOUNT FOR TRANSACTION",
      .input_column = 5,
      .input_row = 21,
      .label = "AMOUNT :RS.",
      .kind = FieldKind::amount,
      .buffer_size = 11,
      .accepts =
          [&](const FieldEntry& e) {
            // The finite test comes first because a NaN compares false with everything and would
            // slip past the test for less than 1.
            if (!std::isfinite(e.value) || e.value < 1) return false;
            // The whole balance may be taken out: from 1000, a withdrawal of 1000 passes and one
            // of 1001 does not.
            if (*kind == 'W') return e.value <= last_balance;
            // A deposit must leave a balance that can still be stored.
            const float interest = book.interest_due(account, last_balance, today()).value_or(0);
            // Two finite amounts can still add up to infinity, so the sum is tested and not just
            // the entry. Interest that cannot be worked out counts as 0 in this check.
            return std::isfinite(balance_after(last_balance, 'D', e.value, interest));
          },
      .message = "\aINVALID DATA ENTERED             "};
  const auto amount = enter_field(con, amount_field);
  if (!amount) return;
  erase_row(con, 5, 23);
  if (!confirm_yes_no(con, "SAVE TRANSACTION (Y/N):  ", 40, 20, 40, 20)) return;

  // The date is the one shown on the form, while the interest date is read anew at the moment of
  // posting.
  const Saved saved =
      book.post(Posting{.account = account,
                        .holder = holder,
                        .kind = *kind,
                        .particular = particular->text == "CASH" ? "CASH" : "CHEQUE",
                        .amount = amount->value,
                        .date = date,
                        .interest_date = today()});
  // Only a plain failure is given the book's reason. unfinished_save starts with the same prefix,
  // so told_with_reason could put a reason into that text too.
  if (saved == Saved::failed)
    report_save_failure(con, told_with_reason(book, refusal(saved)).c_str());
  else if (saved != Saved::done)
    report_save_failure(con, refusal(saved));
}

}  // namespace kastero
