/*
 * Lists the accounts of the master file in file order, a page at a time. Each record is decoded
 * into the object, which is then drawn as one row; a full page waits for a key, clears the screen
 * and draws the header again. The scan's failure state decides whether the list closes with the
 * plain wait or with an error.
 */
#include "console/console.hpp"
#include "console/fixed_sequences.hpp"
#include "console/forms.hpp"
#include "console/screen_painter.hpp"
#include "files/record_scanner.hpp"
#include "files/record_text.hpp"
#include "master/account_master.hpp"

namespace kastero {

namespace {

constexpr int32_t first_account_row = 6;
constexpr int32_t rule_row = 23;

void pause_for_next() {
  Console& con = console();
  con.move_to(4, 24);
  con.plain_write("PRESS ANY KEY TO CONTINUE...");
  con.key_without_echo();
}

}  // namespace

void AccountMaster::draw_list_header() {
  Console& con = console();
  ScreenPainter painter;
  painter.draw_box(2, 1, 79, 25, cp437_top_left);
  painter.draw_hline(3, 78, 3, cp437_horizontal);
  painter.draw_hline(3, 78, 5, cp437_horizontal);
  painter.draw_hline(3, 78, 23, cp437_horizontal);
  title_band(4, band_tab);
  con.set_background(0);
  con.set_text_colour(9);
  con.set_background(0);
  con.move_to(4, 4);
  con.coloured_write("ACCOUNT NO.\t       NAME OF PERSON\t       BALANCE");
  con.set_text_colour(9);
  con.set_background(0);
  date_line("DATE: ", 4, 2);
}

void AccountMaster::show_account_list() {
  Console& con = console();
  con.clear_screen();
  draw_list_header();
  int32_t row = first_account_row;
  bool complete = true;
  {
    // Open across the page waits: one pass over the file.
    RecordScanner scan(master_file_name, record_size);
    while (const unsigned char* record = scan.next()) {
      decode(record);
      con.move_to(7, row);
      con.plain_write(account_no);
      con.move_to(25, row);
      con.plain_write_stored(load_text(holder_name, name_width));
      con.move_to(57, row);
      con.plain_write_money(balance);
      // Rows 6 to 22 hold seventeen accounts; row 23 is the rule. The page turns as soon as it is
      // full, without looking whether a further account exists.
      if (++row == rule_row) {
        row = first_account_row;
        pause_for_next();
        con.clear_screen();
        draw_list_header();
      }
    }
    // Taken while the scanner still exists; it goes out of scope at the end of this block, before
    // the closing wait.
    complete = !scan.failed();
  }
  if (!complete) {
    // A read that failed must not pass for the end of the accounts.
    con.move_to(4, 24);
    con.coloured_write("\aFILE ERROR: LIST INCOMPLETE. PRESS ANY KEY TO CONTINUE...");
    con.key_without_echo();
    // The error line has had its own key wait, so the ordinary one below is left out.
    return;
  }
  // Reached after a full last page too: with exactly 17 accounts the reader presses one key for
  // the page and another under an empty header.
  pause_for_next();
}

}  // namespace kastero
