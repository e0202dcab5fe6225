/*
 * Opens an account: shows the number the book expects to give next, collects name, address,
 * verifying person and first deposit, and on a yes hands them to the book in one call. The Field
 * constants hold where an entry is typed and which values pass, and enter_field works through them
 * in order. The number shown is provisional, so the outcome of the save brings back the number
 * really given. A save the book refuses ends in a message and a key.
 */
#include <cmath>
#include <optional>
#include <string>

#include "book/book.hpp"
#include "console/console.hpp"
#include "console/fixed_sequences.hpp"
#include "console/forms.hpp"
#include "screens/save_failure.hpp"
#include "screens/screens.hpp"
#include "text/number_format.hpp"
#include "text/today.hpp"

namespace kastero {

namespace {

// Both ends are included: with 1 and 25, an empty entry and one of 26 characters are refused,
// while one of 25 passes.
bool length_between(const FieldEntry& e, std::size_t low, std::size_t high) {
  return e.text.size() >= low && e.text.size() <= high;
}

// The buffer size of 31 is above the 25 characters that accepts allows, so the check and not the
// buffer sets the limit. The address field keeps the same order, with 59 and 55.
const Field name_field{.value_column = 15,
                       .value_row = 10,
                       .prompt = "ENTER NAME OF THE PERSON",
                       .input_column = 15,
                       .input_row = 10,
                       .kind = FieldKind::text,
                       .buffer_size = 31,
                       .accepts = [](const FieldEntry& e) { return length_between(e, 1, 25); },
                       .message = "\aNAME SHOULD NOT BLANK OR GREATER THAN 25"};

const Field address_field{.value_column = 15,
                          .value_row = 11,
                          .prompt = "ENTER ADDRESS OF THE PERSON",
                          .input_column = 23,
                          .input_row = 11,
                          .kind = FieldKind::text,
                          .buffer_size = 59,
                          .accepts = [](const FieldEntry& e) { return length_between(e, 1, 55); },
                          .message = "\aSHOULD NOT BLANK OR GREATER THAN 55"};

// No value column or row is set here, so both keep the defaults that Field declares; the deposit
// field does the same.
const Field verifier_field{.prompt = "ENTER NAME OF THE VARIFYING PERSON",
                           .input_column = 35,
                           .input_row = 12,
                           .kind = FieldKind::text,
                           .buffer_size = 31,
                           .accepts = [](const FieldEntry& e) { return length_between(e, 1, 25); },
                           .message = "\aSHOULD NOT BLANK OR GREATER THAN 25"};

// A value that is no finite single-precision number is no deposit.
const Field deposit_field{
    .prompt = "ENTER INITIAL AMOUNT TO BE DEPOSIT",
    .input_column = 23,
    .input_row = 14,
    .kind = FieldKind::amount,
    .buffer_size = 11,
    .accepts = [](const FieldEntry& e) { return std::isfinite(e.value) && e.value >= 500; },
    .message = "\aSHOULD NOT LESS THAN 500    "};

// Must go on starting with "\aFILE ERROR: ", since told_with_reason looks for exactly that prefix
// before it puts the book's reason in.
constexpr const char* not_opened = "\aFILE ERROR: ACCOUNT NOT OPENED";
constexpr const char* no_number_left = "\aNO ACCOUNT NUMBER LEFT: ACCOUNT NOT OPENED";
constexpr const char* number_changed = "\aACCOUNT NO. CHANGED: PRESS ANY KEY TO CONTINUE...";

}  // namespace

void open_account_screen(Console& con, Book& book) {
  con.clear_screen();
  draw_form_frame(con, "OPEN NEW ACCOUNT", 32, 137, band_blank);
  // Read once, so that the date on the form is the one the save carries; Saved::date_changed below
  // is the book's refusal over a date.
  const Date date = today();
  // Asked before any entry, so that the operator does not fill in a form for which there is no
  // number.
  const NextNumber next = book.next_account_number();
  if (next.state != Numbering::given) {
    report_save_failure(con, next.state == Numbering::exhausted ? no_number_left : not_opened);
    return;
  }
  date_line(con, "DATE:", 5, 6, date);
  con.move_to(5, 8);
  con.write("ACCOUNT NO. # :");
  con.write(next.number);
  con.move_to(5, 10);
  con.write("NAME   :");
  con.move_to(8, 11);
  con.write("ADDRESS  :");
  con.move_to(8, 12);
  con.write("NAME OF VARIFYING PERSON:");
  con.move_to(5, 14);
  con.write("INITIAL DEPOSIT");

  // An empty result from any of the four fields ends the screen, and open_account has not been
  // called by then.
  const auto name = enter_field(con, name_field);
  if (!name) return;
  const auto address = enter_field(con, address_field);
  if (!address) return;
  const auto verifier = enter_field(con, verifier_field);
  if (!verifier) return;
  const auto deposit = enter_field(con, deposit_field);
  if (!deposit) return;
  erase_row(con, 5, 23);
  if (!confirm_yes_no(con, "DO YOU WANT TO SAVE THE RECORD (Y/N)", 7, 21, 5, 17)) return;

  const Opened opened = book.open_account(Opening{.name = name->text,
                                                  .address = address->text,
                                                  .verifier = verifier->text,
                                                  .deposit = deposit->value,
                                                  .date = date});
  switch (opened.outcome) {
    case Saved::done:
      if (opened.account != next.number) {
        // Another counter took the number shown: the customer must be told
        // the one given, in its place.
        const std::string shown = format_integer(next.number);
        const std::string given = format_integer(opened.account);
        con.move_to(20, 8);
        con.write(given);
        // Blanks what the longer old number leaves behind: with 120 shown and 98 given, the sizes
        // are 3 and 2, so one space wipes the 0. Column 20 is where the number began, 5 plus the
        // 15 characters of its label.
        for (std::size_t i = given.size(); i < shown.size(); ++i) con.write(' ');
        report_save_failure(con, number_changed);
      }
      break;
    case Saved::no_number_left:
      report_save_failure(con, no_number_left);
      break;
    case Saved::uncertain:
      report_save_failure(con, unfinished_save);
      break;
    case Saved::date_changed:
      report_save_failure(con, "\aDATE CHANGED: ACCOUNT NOT OPENED");
      break;
    default:
      // Takes the outcomes without a case of their own. The temporary string lives until the call
      // returns, so its c_str() stays valid while the message is shown.
      report_save_failure(con, told_with_reason(book, not_opened).c_str());
      break;
  }
}

}  // namespace kastero
