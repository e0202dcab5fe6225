// The account-number prompt, the display box and the list of accounts.

#include "book/book.hpp"
#include "console/console.hpp"
#include "console/fixed_sequences.hpp"
#include "console/forms.hpp"
#include "console/screen_painter.hpp"
#include "screens/screens.hpp"
#include "text/text_utilities.hpp"

namespace kastero {

namespace {

// Accounts fill rows 6 to 22, which makes 17 to a page; row 23 belongs to the rule that
// draw_list_header draws.
constexpr int32_t first_account_row = 6;
constexpr int32_t list_rule_row = 23;

void pause_for_next(Console& con) {
  con.move_to(4, 24);
  con.write("PRESS ANY KEY TO CONTINUE...");
  con.key_without_echo();
}

}  // namespace

// An exit and a failed lookup both return nothing, because any message has been shown and
// acknowledged by then. The caller only has to leave. Since 0 means exit, an account numbered 0
// cannot be chosen here.
std::optional<int32_t> ask_account_number(Console& con, Book& book) {
  con.clear_screen();
  con.move_to(71, 1);
  con.write("<0>=EXIT");
  con.move_to(5, 5);
  con.write("ENTER THE ACCOUNT NO.");
  const int32_t account = text_to_integer(con.read_line(12));
  if (account == 0) return std::nullopt;
  con.clear_screen();
  // A book that cannot be read is told apart from an account not in it.
  AccountRecord record;
  const Lookup found = book.find_account(account, record);
  if (found != Lookup::found) {
    con.move_to(5, 5);
    con.write(found == Lookup::absent ? "\aACCOUNT NOT FOUND" : "\aFILE ERROR: ACCOUNT NOT READ");
    con.key_without_echo();
    return std::nullopt;
  }
  return account;
}

// Besides drawing, this returns what the lookup found and the holder it filled in. A later save
// can then be tied to what the operator saw rather than to a new lookup. An absent account leaves
// the box empty, and the result is the only notice the caller gets.
ShownAccount display_account_box(Console& con, Book& book, int32_t account) {
  ScreenPainter(con).draw_box(8, 7, 73, 11, 219);
  AccountRecord record;
  Holder holder;
  const Lookup found = book.find_account(account, record, &holder);
  if (found == Lookup::found) {
    con.move_to(8, 5);
    con.write("ACCOUNT NO. ");
    con.write(record.account_no);
    con.move_to(10, 8);
    con.write("NAME         :");
    con.write_stored(record.name());
    con.move_to(10, 9);
    con.write("ADDRERSS     :");
    con.write_stored(record.address());
    con.move_to(10, 10);
    con.write("BALANCE     :");
    con.write_money(record.balance);
  } else if (found == Lookup::unreadable) {
    // An empty box would say the account is not there; the book failed.
    con.move_to(10, 8);
    con.write("\aFILE ERROR: ACCOUNT NOT READ");
  }
  return {.found = found, .holder = holder};
}

// Draws the whole page frame, so it has to run again after each clear_screen. The rules are drawn
// after the box and span columns 3 to 78, inside its sides at 2 and 79.
void draw_list_header(Console& con) {
  ScreenPainter painter(con);
  painter.draw_box(2, 1, 79, 25, cp437_top_left);
  painter.draw_hline(3, 78, 3, cp437_horizontal);
  painter.draw_hline(3, 78, 5, cp437_horizontal);
  painter.draw_hline(3, 78, 23, cp437_horizontal);
  title_band(con, 4, band_tab);
  con.set_background(0);
  con.set_text_colour(9);
  con.set_background(0);
  con.move_to(4, 4);
  con.write("ACCOUNT NO.\t       NAME OF PERSON\t       BALANCE");
  con.set_text_colour(9);
  con.set_background(0);
  date_line(con, "DATE: ", 4, 2);
}

void show_account_list(Console& con, Book& book) {
  con.clear_screen();
  draw_list_header(con);
  int32_t row = first_account_row;
  // The callback shares `row` with this function by reference, which is how the position on the
  // page carries over from one account to the next.
  const bool complete = book.each_account([&](const AccountRecord& record) {
    con.move_to(7, row);
    con.write(record.account_no);
    con.move_to(25, row);
    con.write_stored(record.name());
    con.move_to(57, row);
    con.write_money(record.balance);
    // The test follows the increment: the 17th account is written on row 22, `row` becomes 23, and
    // the page waits for a key before it is cleared. Without the wait a full page would vanish
    // unread.
    if (++row == list_rule_row) {
      row = first_account_row;
      pause_for_next(con);
      con.clear_screen();
      draw_list_header(con);
    }
  });
  if (!complete) {
    // A read that failed must not pass for the end of the accounts.
    con.move_to(4, 24);
    con.write("\aFILE ERROR: LIST INCOMPLETE. PRESS ANY KEY TO CONTINUE...");
    con.key_without_echo();
    return;
  }
  // The last page, usually a partly filled one, gets its own wait; an empty book shows just the
  // header and this prompt.
  pause_for_next(con);
}

}  // namespace kastero
