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
  con.write(e.day);
  con.write("/");
  con.write(e.month);
  con.write("/");
  con.write(e.year);
  con.move_to(16, row);
  con.write_stored(e.particular_text());
  con.move_to(e.kind == 'D' ? 30 : 42, row);
  con.write_money(e.amount);
  con.move_to(56, row);
  con.write_money(e.interest);
  con.move_to(66, row);
  con.write_money(e.balance);
}

void pause(Console& con, const char* text) {
  con.move_to(4, 24);
  con.write(text);
  con.key_without_echo();
}

}  // namespace

void draw_statement_header(Console& con, int32_t account, const StatementHolder& holder) {
  ScreenPainter painter(con);
  painter.draw_box(2, 1, 79, 25, cp437_top_left);
  painter.draw_hline(3, 78, 4, cp437_horizontal);
  painter.draw_hline(3, 78, 6, cp437_horizontal);
  painter.draw_hline(3, 78, 23, cp437_horizontal);
  title_band(con, 5, band_blank);
  con.set_text_colour(9);
  con.set_background(0);
  con.move_to(4, 5);
  con.write("DATE\tPARTICULAR\tDEPOSIT\t\tWITHDRAW\tINTEREST\tBALANCE");
  con.set_text_colour(9);
  con.set_background(0);
  date_line(con, "DATE:  ", 63, 2);
  con.move_to(4, 2);
  con.write("ACCOUNT NO.  ");
  con.write(account);
  con.move_to(25, 2);
  con.write_stored(holder.name);
  con.move_to(25, 3);
  con.write_stored(holder.address);
}

void statement_screen(Console& con, Book& book) {
  const std::optional<int32_t> chosen = ask_account_number(con, book);
  if (!chosen) return;
  const int32_t account = *chosen;
  // The holder is read once, for the first page, and every page shows it,
  // whoever renames or closes the account meanwhile; one lookup, so that
  // name and address are of one record.
  AccountRecord record;
  const Lookup found = book.find_account(account, record);
  StatementHolder holder;
  if (found == Lookup::found) holder = {record.name(), record.address()};
  draw_statement_header(con, account, holder);
  // A read that fails is told on the page where it failed, in place of
  // that page's prompt, and the statement ends there: a holder that could
  // not be read on the first page, the ledger on any.
  bool failed = found == Lookup::unreadable;
  bool told = false;
  const auto tell_incomplete = [&] {
    told = true;
    con.move_to(4, 24);
    con.write("\aFILE ERROR: STATEMENT INCOMPLETE. PRESS ANY KEY TO CONTINUE.....");
    con.key_without_echo();
  };
  int32_t row = first_entry_row;
  bool page_break = false;  // the last entry filled its page
  const bool read_whole = book.each_entry(account, [&](const LedgerEntry& entry) {
    if (told) return;  // the rest of the ledger is read past, not shown
    page_break = false;
    write_entry_row(con, entry, row);
    if (++row == rule_row) {
      page_break = true;
      row = first_entry_row;
      if (failed) {
        tell_incomplete();
        return;
      }
      pause(con, " PRESS ANY KEY TO CONTINUE.... ");
      con.clear_screen();
      draw_statement_header(con, account, holder);
    }
  });
  if (told) return;
  failed = failed || !read_whole;
  if (failed) {
    // A read that failed must not pass for an account with fewer entries.
    tell_incomplete();
  } else if (!page_break) {
    pause(con, "PRESS ANY KEY TO CONTINUE.....");
  }
}

}  // namespace kastero
