/*
 * Runs the main menu as a loop: a pass clears and redraws the screen, reads one echoed key and
 * hands control to the screen or submenu chosen, which returns here for the next pass. Escape or 0
 * ends the loop, and the screen is swept on the way out. A key with no choice behind it only
 * causes a redraw.
 */
#include "console/console.hpp"
#include "console/fixed_sequences.hpp"
#include "console/screen_painter.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_master.hpp"
#include "screens/fixed_lines.hpp"
#include "screens/menu_controller.hpp"

namespace kastero {

namespace {
constexpr FixedLine menu_lines[] = {
    {11, "1: SEE ACCOUNT "},   {12, "2: LIST OF ACCOUNTS "},
    {13, "3: TRANSACTIONS "},  {14, "4: OPEN NEW ACCOUNT "},
    {15, "5: EDIT ACCOUNTS "}, {16, "6: HELP "},
    {17, "0: QUIT "},          {19, " ENTER YOUR CHOICE:"},
};
}  // namespace

void MenuController::main_menu() {
  Console& con = console();
  ScreenPainter painter;
  // One object per choice, reused on every pass.
  LedgerEntry statement_entry;
  AccountMaster list_master;
  LedgerEntry transaction_entry;
  LedgerEntry open_entry;

  for (;;) {
    con.clear_screen();
    draw_menu_frames(painter);
    con.set_text_colour(137);
    con.set_background(0);
    con.move_to(32, 7);
    con.coloured_write(" K A S T E R O ");
    con.move_to(35, 9);
    con.coloured_write(" OPTIONS ");
    con.set_text_colour(9);
    con.set_background(0);
    write_lines(30, menu_lines);
    int key = con.key_with_echo();
    // Tested ahead of the switch, because a break inside the switch would leave only the switch
    // and the menu would go round again.
    if (key == key_escape || key == '0') break;
    switch (key) {
      case '1':
        statement_entry.statement_screen();
        break;
      case '2':
        list_master.show_account_list();
        break;
      case '3':
        transaction_entry.transaction_screen();
        break;
      case '4':
        open_entry.open_account_screen();
        break;
      case '5':
        edit_menu();
        break;
      case '6':
        help_screen();
        break;
      default:
        break;
    }
  }
  sweep_screen();
}

}  // namespace kastero
