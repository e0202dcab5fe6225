/*
 * Shows one page of fixed help text inside a frame and waits for a key. Frames are drawn first and
 * text after them, since later writing replaces what is already in a cell. The colours are set
 * back before the wait, so the title's colour does not carry over to what is drawn next.
 */
#include "console/console.hpp"
#include "console/fixed_sequences.hpp"
#include "console/screen_painter.hpp"
#include "screens/fixed_lines.hpp"
#include "screens/menu_controller.hpp"

namespace kastero {

namespace {
// Rows left out of the table, such as 8 and 10, stay blank on the page. The rows run from 6 to 24,
// below the title box and above the frame's bottom edge at 25.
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
}  // namespace

void MenuController::help_screen() {
  Console& con = console();
  ScreenPainter painter;
  con.clear_screen();
  // The frames take whatever colours are current: the terminal's own at start.
  painter.draw_box(2, 1, 79, 25, 218);
  painter.draw_box(25, 2, 54, 4, 219);
  con.set_text_colour(137);
  con.move_to(27, 3);
  con.coloured_write("WELCOME TO THE PROJECT KASTERO ");
  con.set_text_colour(9);
  write_lines(10, help_lines);
  con.set_text_colour(137);
  con.set_background(0);
  // Row 25 is the bottom edge of the outer frame, so this prompt has to be written after the frame
  // to show on top of it.
  con.move_to(26, 25);
  con.coloured_write(" PRESS ANY KEY TO CONTINUE ");
  con.set_text_colour(9);
  con.set_background(0);
  // Moves the cursor away from the end of the prompt, to the corner of the title box, while the
  // key is awaited.
  con.move_to(25, 2);
  con.key_without_echo();
  sweep_screen();
}

}  // namespace kastero
