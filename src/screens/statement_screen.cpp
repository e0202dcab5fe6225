// The statement of one account, 16 entries to a page.

#include <string>

#include "book/book.hpp"
#include "console/console.hpp"
#include "console/fixed_sequences.hpp"
#include "console/forms.hpp"
#include "console/screen_painter.hpp"
#include "screens/screens.hpp"

namespace kastero {

namespace {

constexpr int32_t first_entry_row = 7;
constexpr int32_t rule_row = 23;

void write_entry_row(Console& con, const LedgerEntry& e, int32_t row) {
  con.move_to(4, row);
  con.plain_write(e.day);
  con.plain_write("/");
  con.plain_write(e.month);
  con.plain_write("/");
  con.plain_write(e.year);
  con.move_to(16, row);
  con.plain_write_stored(e.particular_text());
  con.move_to(e.kind == 'D' ? 30 : 42, row);
  con.plain_write_money(e.amount);
  con.move_to(56, row);
  con.plain_write_money(e.interest);
  con.move_to(66, row);
  con.plain_write_money(e.balance);
}

void pause(Console& con, const char* text) {
  con.move_to(4, 24);
  con.plain_write(text);
  con.key_without_echo();
}

}  // namespace

bool draw_statement_header(Console& con, Book& book, int32_t account) {
  ScreenPainter painter(con);
  painter.draw_box(2, 1, 79, 25, cp437_top_left);
  painter.draw_hline(3, 78, 4, cp437_horizontal);
  painter.draw_hline(3, 78, 6, cp437_horizontal);
  painter.draw_hline(3, 78, 23, cp437_horizontal);
  title_band(con, 5, band_blank);
  con.set_text_colour(9);
  con.set_background(0);
  con.move_to(4, 5);
  con.coloured_write("DATE\tPARTICULAR\tDEPOSIT\t\tWITHDRAW\tINTEREST\tBALANCE");
  con.set_text_colour(9);
  con.set_background(0);
  date_line(con, "DATE:  ", 63, 2);
  con.move_to(4, 2);
  con.plain_write("ACCOUNT NO.  ");
  con.plain_write(account);
  // Name, then address, each from a lookup of its own on every page; the
  // lookups also tell a book that cannot be read from an account not in it.
  AccountRecord record;
  const Lookup name = book.find_account(account, record);
  const std::string holder_name = name == Lookup::found ? record.name() : "";
  const Lookup address = book.find_account(account, record);
  const std::string holder_address = address == Lookup::found ? record.address() : "";
  con.move_to(25, 2);
  con.plain_write_stored(holder_name);
  con.move_to(25, 3);
  con.plain_write_stored(holder_address);
  return name != Lookup::unreadable && address != Lookup::unreadable;
}

void statement_screen(Console& con, Book& book) {
  const std::optional<int32_t> chosen = ask_account_number(con, book);
  if (!chosen) return;
  const int32_t account = *chosen;
  bool complete = draw_statement_header(con, book, account);
  int32_t row = first_entry_row;
  bool page_break = false;  // the last entry filled its page
  const bool read_whole = book.each_entry(account, [&](const LedgerEntry& entry) {
    page_break = false;
    write_entry_row(con, entry, row);
    if (++row == rule_row) {
      page_break = true;
      row = first_entry_row;
      pause(con, " PRESS ANY KEY TO CONTINUE.... ");
      con.clear_screen();
      complete = draw_statement_header(con, book, account) && complete;
    }
  });
  complete = complete && read_whole;
  if (!complete) {
    // A read that failed must not pass for an account with fewer entries.
    con.move_to(4, 24);
    con.coloured_write("\aFILE ERROR: STATEMENT INCOMPLETE. PRESS ANY KEY TO CONTINUE.....");
    con.key_without_echo();
  } else if (!page_break) {
    pause(con, "PRESS ANY KEY TO CONTINUE.....");
  }
}

}  // namespace kastero
