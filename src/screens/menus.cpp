// The help page and the two menus: fixed texts, no data of their own.

#include <optional>

#include "book/book.hpp"
#include "console/console.hpp"
#include "console/fixed_sequences.hpp"
#include "console/screen_painter.hpp"
#include "screens/fixed_lines.hpp"
#include "screens/save_failure.hpp"
#include "screens/screens.hpp"

namespace kastero {

namespace {

// Rows 6 to 24 keep the page between the title box, which ends at row 4, and the prompt on row 25.
// A row number left out stays blank.
constexpr FixedLine help_lines[] = {
    {6, "IN THIS PROJECT YOU CAN KEEP RECORD OF DAILY KASTERO "},
    {7, " TRANSACTIONS.\t\t"},
    {9, " THIS PROGRAMME IS CAPABLE OF HOLDING ANY NO. OF ACCOUNTS "},
    {11, " # IN FIRST OPTION YOU CAN SEE ACCOUNT OF A PARTICULAR "},
    {12, " PERSON BY GIVING SIMPLY ACCOUNT NO. OF THAT PERSON"},
    {14, "# IN SECOND OPTION YOUN CAN SEE THE LIST OF ALL ACCOUNTS. "},
    {16, "# THROUGH THIRD OPTION YOU CAN DO KASTERO TRANSACTIONS "},
    {17, " ( DEPOSIT / WITHDRAW )"},
    {19, "# IN FOURTH OPTION YOU CAN OPEN NEW ACCOUNT. "},
    {20, " NOTE: OPENING AMOUNT SHOULD NOT LESS THAN Rs.500/-. "},
    {22, "# IN THE FIFTH OPTION YOU CAN MODIFY OR DELETE ANY ACCOUNT. "},
    {24, "# AND LAST OPTION IS QUIT (EXIT TO DOS)."},
};

constexpr FixedLine menu_lines[] = {
    {11, "1: SEE ACCOUNT "},   {12, "2: LIST OF ACCOUNTS "},
    {13, "3: TRANSACTIONS "},  {14, "4: OPEN NEW ACCOUNT "},
    {15, "5: EDIT ACCOUNTS "}, {16, "6: HELP "},
    {17, "0: QUIT "},          {19, " ENTER YOUR CHOICE:"},
};

// The digits are only text here: the switch in edit_menu gives them their meaning, so the two must
// change together.
constexpr FixedLine edit_lines[] = {
    {12, "1: MODIFY ACCOUNT :"},
    {13, "2: CLOSE ACCOUNT "},
    {14, "0: QUIT "},
    {16, "ENTER YOUR CHOICE: "},
};

}  // namespace

// The boxes are drawn first and the text after them, since the prompt on row 25 lies on the bottom
// edge of the outer box and would otherwise be drawn over.
void help_screen(Console& con) {
  ScreenPainter painter(con);
  con.clear_screen();
  // The frames take whatever colours are current: the terminal's own at start.
  painter.draw_box(2, 1, 79, 25, 218);
  painter.draw_box(25, 2, 54, 4, 219);
  con.set_text_colour(137);
  con.move_to(27, 3);
  con.write("WELCOME TO THE PROJECT KASTERO ");
  con.set_text_colour(9);
  write_lines(con, 10, help_lines);
  con.set_text_colour(137);
  con.set_background(0);
  con.move_to(26, 25);
  con.write(" PRESS ANY KEY TO CONTINUE ");
  con.set_text_colour(9);
  con.set_background(0);
  con.move_to(25, 2);
  // Holds the page until a key comes; without it the sweep below would follow at once.
  con.key_without_echo();
  sweep_screen(con);
}

// Redraws the whole menu on each pass, as the screen run before has drawn over it. The book is
// asked about an unfinished save only after the drawing, because clear_screen would wipe a notice
// written earlier.
void main_menu(Console& con, Book& book) {
  for (;;) {
    con.clear_screen();
    draw_menu_frames(con);
    con.set_text_colour(137);
    con.set_background(0);
    con.move_to(32, 7);
    con.write(" K A S T E R O ");
    con.move_to(35, 9);
    con.write(" OPTIONS ");
    con.set_text_colour(9);
    con.set_background(0);
    write_lines(con, 30, menu_lines);
    // A save told as not finished is settled at the next operation: the
    // operator learns, here, whether to enter it again.
    if (const std::optional<Settled> settled = book.settle_unfinished()) {
      // Row 24 lies below the last menu line, on row 19, so the notice covers no choice. It stays
      // up while the key is awaited and goes with the next clear_screen.
      con.move_to(10, 24);
      con.write(*settled == Settled::made ? unfinished_save_made : unfinished_save_not_made);
      con.set_text_colour(9);
      con.set_background(0);
      // Puts the cursor back behind the prompt, where the key is echoed: its 19 characters start
      // at column 30, and 30 + 19 = 49.
      con.move_to(49, 19);
    }
    const int key = con.key_with_echo();
    if (key == key_escape || key == '0') break;
    switch (key) {
      case '1':
        statement_screen(con, book);
        break;
      case '2':
        show_account_list(con, book);
        break;
      case '3':
        transaction_screen(con, book);
        break;
      case '4':
        open_account_screen(con, book);
        break;
      case '5':
        edit_menu(con, book);
        break;
      case '6':
        help_screen(con);
        break;
      default:
        break;
    }
  }
  sweep_screen(con);
}

// Leaves by return, so main_menu goes on with its next pass and draws itself afresh. Escape and 0
// end this menu alone, not the program; a key without a case goes round the loop again.
void edit_menu(Console& con, Book& book) {
  for (;;) {
    con.clear_screen();
    draw_menu_frames(con);
    con.set_text_colour(9);
    con.set_background(0);
    con.move_to(34, 10);
    con.write(" EDIT MENU");
    con.set_text_colour(9);
    con.set_background(0);
    write_lines(con, 31, edit_lines);
    // Either screen, once run, hands back to the main menu, not to this one.
    switch (con.key_with_echo()) {
      case key_escape:
      case '0':
        return;
      case '1':
        modify_account_screen(con, book);
        return;
      case '2':
        close_account_screen(con, book);
        return;
      default:
        break;
    }
  }
}

}  // namespace kastero
