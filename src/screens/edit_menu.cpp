/*
 * Runs the edit menu, redrawing the whole screen until a key it knows is pressed. A choice runs
 * its screen and then returns, so the loop repeats only for keys that mean nothing here.
 */
#include "console/console.hpp"
#include "console/screen_painter.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_master.hpp"
#include "screens/fixed_lines.hpp"
#include "screens/menu_controller.hpp"

namespace kastero {

namespace {
// The rows stand here and the shared column, 31, is given to write_lines. The prompt must stay
// last: the cursor is left behind it, where the key is then echoed.
constexpr FixedLine edit_lines[] = {
    {12, "1: MODIFY ACCOUNT :"},
    {13, "2: CLOSE ACCOUNT "},
    {14, "0: QUIT "},
    {16, "ENTER YOUR CHOICE: "},
};
}  // namespace

void MenuController::edit_menu() {
  Console& con = console();
  ScreenPainter painter;
  for (;;) {
    con.clear_screen();
    draw_menu_frames(painter);
    con.set_text_colour(9);
    con.set_background(0);
    con.move_to(34, 10);
    con.coloured_write(" EDIT MENU");
    con.set_text_colour(9);
    con.set_background(0);
    write_lines(31, edit_lines);
    // Either screen, once run, hands back to the main menu, not to this one.
    switch (con.key_with_echo()) {
      // Escape and 0 both leave without running a screen.
      case key_escape:
      case '0':
        return;
      case '1':
        AccountMaster().modify_account_screen();
        return;
      case '2':
        LedgerEntry().close_account_screen();
        return;
      // An unknown key goes round again, and the clearing at the top removes its echo.
      default:
        break;
    }
  }
}

}  // namespace kastero
