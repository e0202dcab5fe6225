#include "ledger/statement_header.hpp"

#include "console/console.hpp"
#include "console/fixed_sequences.hpp"
#include "console/forms.hpp"
#include "console/screen_painter.hpp"
#include "files/record_text.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/master_lookup.hpp"

namespace kastero {

bool draw_statement_page_header(int32_t account) {
  Console& con = console();
  ScreenPainter painter;
  painter.draw_box(2, 1, 79, 25, cp437_top_left);
  painter.draw_hline(3, 78, 4, cp437_horizontal);
  painter.draw_hline(3, 78, 6, cp437_horizontal);
  painter.draw_hline(3, 78, 23, cp437_horizontal);
  title_band(5, band_blank);
  con.set_text_colour(9);
  con.set_background(0);
  con.move_to(4, 5);
  con.coloured_write("DATE\tPARTICULAR\tDEPOSIT\t\tWITHDRAW\tINTEREST\tBALANCE");
  con.set_text_colour(9);
  con.set_background(0);
  date_line("DATE:  ", 63, 2);
  con.move_to(4, 2);
  con.plain_write("ACCOUNT NO.  ");
  con.plain_write(account);
  // Name, then address, each from a lookup of its own on every page, as
  // name_of and address_of make them; these lookups also tell a file that
  // cannot be read from a record that is not there.
  AccountMaster master;
  const Lookup name = find_account(account, master);
  const std::string holder_name =
      name == Lookup::found ? load_text(master.holder_name, AccountMaster::name_width) : "";
  const Lookup address = find_account(account, master);
  const std::string holder_address =
      address == Lookup::found ? load_text(master.holder_address, AccountMaster::address_width)
                               : "";
  con.move_to(25, 2);
  con.plain_write_stored(holder_name);
  con.move_to(25, 3);
  con.plain_write_stored(holder_address);
  return name != Lookup::unreadable && address != Lookup::unreadable;
}

void LedgerEntry::draw_statement_header(int32_t account) {
  draw_statement_page_header(account);
}

}  // namespace kastero
