#include "console/console.hpp"
#include "console/screen_painter.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_master.hpp"
#include "screens/menu_controller.hpp"

namespace kastero {

namespace {
struct MenuLine {
  int row;
  const char* text;
};

constexpr MenuLine edit_lines[] = {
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
    painter.draw_box(10, 5, 71, 21, 219);
    painter.draw_box(9, 4, 72, 22, 218);
    con.set_text_colour(9);
    con.set_background(0);
    con.move_to(34, 10);
    con.coloured_write(" EDIT MENU");
    con.set_text_colour(9);
    con.set_background(0);
    for (const MenuLine& line : edit_lines) {
      con.move_to(31, line.row);
      con.plain_write(line.text);
    }
    // Either screen, once run, hands back to the main menu, not to this one.
    switch (con.key_with_echo()) {
      case key_escape:
      case '0':
        return;
      case '1':
        AccountMaster().modify_account_screen();
        return;
      case '2':
        LedgerEntry().close_account_screen();
        return;
      default:
        break;
    }
  }
}

}  // namespace kastero
