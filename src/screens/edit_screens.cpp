// The two screens of the edit menu: a holder's name and address, and
// closing an account.

#include <functional>
#include <string>

#include "book/book.hpp"
#include "console/console.hpp"
#include "console/fixed_sequences.hpp"
#include "console/forms.hpp"
#include "screens/closing_message.hpp"
#include "screens/save_failure.hpp"
#include "screens/screens.hpp"
#include "text/today.hpp"

namespace kastero {

namespace {

// Both fields may be left empty: an empty entry keeps the stored text.
const Field name_field{.value_column = 15,
                       .value_row = 15,
                       .prompt = "ENTER NAME OR PRESS <ENTER> FOR NO CHANGE",
                       .input_column = 15,
                       .input_row = 15,
                       .kind = FieldKind::text,
                       .buffer_size = 31,
                       .accepts = [](const FieldEntry& e) { return e.text.size() <= 25; },
                       .message = "\aNAME SHOULD NOT GREATER THAN 25"};

// The limit of 55 leaves room for the closing NUL in the 60-byte address field of the record.
const Field address_field{.value_column = 15,
                          .value_row = 16,
                          .prompt = "ENTER ADDRESS OR PRESS <ENTER> FOR NO CHANGE",
                          .input_column = 15,
                          .input_row = 16,
                          .kind = FieldKind::text,
                          .buffer_size = 59,
                          .accepts = [](const FieldEntry& e) { return e.text.size() <= 55; },
                          .message = "\aSHOULD NOT BLANK OR GREATER THAN 55"};

// What became of a save that rests on what the box showed: an account the
// box did not show is none the operator chose, whatever holds its number
// by now.
Saved saved_on(const ShownAccount& shown, const std::function<Saved(const Holder&)>& save) {
  // `save` is called only when the box showed an account. An absent one is reported as closed and
  // an unreadable one falls through to failed, both without touching the book.
  switch (shown.found) {
    case Lookup::found:
      return save(shown.holder);
    case Lookup::absent:
      return Saved::account_closed;
    case Lookup::unreadable:
      break;
  }
  return Saved::failed;
}

}  // namespace

// Asks for an account, shows it, takes the new texts and saves them after a second confirmation.
// Every early return comes before the call to the book, so leaving at any prompt changes nothing.
void modify_account_screen(Console& con, Book& book) {
  const auto chosen = ask_account_number(con, book);
  if (!chosen) return;
  const int32_t account = *chosen;
  draw_form_frame(con, "MODIFY ACCOUNT SCREEN", 30, 137, band_tab);
  date_line(con, "DATE:", 62, 5);
  const ShownAccount shown = display_account_box(con, book, account);
  // The question is put whatever the box showed; if it showed no account, a yes still cannot reach
  // the book, because saved_on decides that later.
  if (!confirm_yes_no(con, "MODIFY THIS ACCOUNT(Y/N):", 5, 13, 5, 13)) return;
  con.move_to(5, 15);
  con.write("NAME   :");
  con.move_to(5, 16);
  con.write("ADDRESS  :");
  const auto name = enter_field(con, name_field);
  // No value means the entry was given up and ends the screen, whereas an empty text is a valid
  // answer and goes on to the address.
  if (!name) return;
  const auto address = enter_field(con, address_field);
  if (!address) return;
  // With both texts empty there is nothing to change, so neither the question nor a save follows.
  // With one of them empty the save goes ahead and passes the empty text on as it is.
  if (name->text.empty() && address->text.empty()) return;
  erase_row(con, 5, 23);
  if (!confirm_yes_no(con, "DO YOU WANT TO SAVE CHANGES  (Y/N):", 5, 18, 5, 18)) return;
  // The date is taken when the save runs, not when the screen was drawn, so time spent at the
  // prompts does not leave an old one. The lambda may capture by reference because saved_on calls
  // it before returning.
  switch (saved_on(shown, [&](const Holder& holder) {
    return book.change_name_address(account, name->text, address->text, today(), holder);
  })) {
    case Saved::done:
      closing_message(con, "\aRECORD MODIFIED", 21);
      break;
    case Saved::account_closed:
      closing_message(con, "\aACCOUNT CLOSED: RECORD NOT MODIFIED", 21);
      break;
    // Kept apart from the failures, whose texts state that the record was not modified; here that
    // is not known.
    case Saved::uncertain:
      closing_message(con, unfinished_save, 21);
      break;
    case Saved::date_changed:
      closing_message(con, "\aDATE CHANGED: RECORD NOT MODIFIED", 21);
      break;
    default:
      // The string returned by told_with_reason lives until the end of this statement, so its
      // c_str() stays valid while the message is shown and the key awaited.
      closing_message(con, told_with_reason(book, "\aFILE ERROR: RECORD NOT MODIFIED").c_str(), 21);
      break;
  }
}

// Follows the same path as the modify screen with one confirmation instead of two. The holder from
// the box goes along with the closing, so the request names the person shown and not just a
// number.
void close_account_screen(Console& con, Book& book) {
  const auto chosen = ask_account_number(con, book);
  if (!chosen) return;
  const int32_t account = *chosen;
  draw_form_frame(con, "CLOSE ACCOUNT SCREEN", 30, 130, band_blank);
  date_line(con, "DATE:  ", 62, 5);
  const ShownAccount shown = display_account_box(con, book, account);
  if (!confirm_yes_no(con, "CLOSE THIS ACCOUNT(Y/N):", 5, 15, 5, 15)) return;
  switch (saved_on(
      shown, [&](const Holder& holder) { return book.close_account(account, today(), holder); })) {
    // Only this result claims a deletion; the other cases each say why there was none or that the
    // outcome is open.
    case Saved::done:
      closing_message(con, "\aRECORD DELETED", 20);
      break;
    case Saved::account_closed:
      closing_message(con, "\aACCOUNT CLOSED: RECORD NOT DELETED", 20);
      break;
    case Saved::uncertain:
      closing_message(con, unfinished_save, 20);
      break;
    case Saved::date_changed:
      closing_message(con, "\aDATE CHANGED: RECORD NOT DELETED", 20);
      break;
    // Takes the plain failure, which includes a box that could not be read, and any result not
    // listed above.
    default:
      closing_message(con, told_with_reason(book, "\aFILE ERROR: RECORD NOT DELETED").c_str(), 20);
      break;
  }
}

}  // namespace kastero
