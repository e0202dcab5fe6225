/*
 * Draws a box and fills it with the number, name, address and balance of one account, found by
 * scanning the master file from its start. The first match ends the search; without one the box
 * stays empty, or carries an error line when the scan failed.
 */
#include "console/console.hpp"
#include "console/screen_painter.hpp"
#include "files/record_scanner.hpp"
#include "files/record_text.hpp"
#include "master/account_master.hpp"

namespace kastero {

void AccountMaster::display_account_box(int32_t account) {
  Console& con = console();
  ScreenPainter().draw_box(8, 7, 73, 11, 219);
  RecordScanner scan(master_file_name, record_size);
  while (const unsigned char* record = scan.next()) {
    // Decoded before the comparison, so the object ends up holding the match or, without one, the
    // last record read.
    decode(record);
    if (account_no != account) continue;
    con.move_to(8, 5);
    con.plain_write("ACCOUNT NO. ");
    con.plain_write(account_no);
    con.move_to(10, 8);
    con.plain_write("NAME         :");
    con.plain_write_stored(load_text(holder_name, name_width));
    con.move_to(10, 9);
    con.plain_write("ADDRERSS     :");
    con.plain_write_stored(load_text(holder_address, address_width));
    con.move_to(10, 10);
    con.plain_write("BALANCE     :");
    con.plain_write_money(balance);
    return;
  }
  // An empty box would say the account is not on file; the file failed.
  if (scan.failed()) {
    con.move_to(10, 8);
    con.coloured_write("\aFILE ERROR: ACCOUNT NOT READ");
  }
}

}  // namespace kastero
