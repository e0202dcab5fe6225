/*
 * Asks for an account number and shows that account's ledger entries page by page. One scan feeds
 * the rows, the object itself holds the entry being drawn, and a full page waits for a key before
 * the screen is cleared and the header drawn again. Failures of the header's lookups and of the
 * scan are gathered in one flag that decides the closing message.
 */
#include <optional>

#include "console/console.hpp"
#include "files/record_scanner.hpp"
#include "files/record_text.hpp"
#include "ledger/ledger_entry.hpp"
#include "ledger/statement_header.hpp"
#include "master/ask_account_number.hpp"

namespace kastero {

namespace {

constexpr int32_t first_entry_row = 7;
constexpr int32_t rule_row = 23;

void write_entry_row(const LedgerEntry& e, int32_t row) {
  Console& con = console();
  con.move_to(4, row);
  con.plain_write(e.day);
  con.plain_write("/");
  con.plain_write(e.month);
  con.plain_write("/");
  con.plain_write(e.year);
  con.move_to(16, row);
  con.plain_write_stored(load_text(e.particular, LedgerEntry::particular_width));
  // Deposits go to column 30; any other kind lands in the withdrawal column at 42.
  con.move_to(e.kind == 'D' ? 30 : 42, row);
  con.plain_write_money(e.amount);
  con.move_to(56, row);
  con.plain_write_money(e.interest);
  con.move_to(66, row);
  con.plain_write_money(e.balance);
}

void pause(const char* text) {
  Console& con = console();
  con.move_to(4, 24);
  con.plain_write(text);
  con.key_without_echo();
}

}  // namespace

void LedgerEntry::statement_screen() {
  const std::optional<int32_t> chosen = ask_account_number();
  if (!chosen) return;
  const int32_t account = *chosen;
  Console& con = console();

  bool complete = draw_statement_page_header(account);
  int32_t row = first_entry_row;
  bool page_break = false;  // the last entry filled its page
  {
    // Open across the page waits; closed before the closing pause.
    RecordScanner ledger(ledger_file_name, record_size);
    // Only the account's entries are decoded into the object.
    while (const unsigned char* record = ledger.next_of_account(account)) {
      decode(record);
      page_break = false;
      write_entry_row(*this, row);
      // Entries fill rows 7 to 22, sixteen to a page; the step to 23 would hit the rule, so the
      // page turns at once, before it is known whether another entry follows.
      if (++row == rule_row) {
        page_break = true;
        row = first_entry_row;
        pause(" PRESS ANY KEY TO CONTINUE.... ");
        con.clear_screen();
        // The header call stands left of the && so that it is drawn even when an earlier failure
        // has already made `complete` false.
        complete = draw_statement_page_header(account) && complete;
      }
    }
    complete = complete && !ledger.failed();
  }

  if (!complete) {
    // A read that failed must not pass for an account with fewer entries.
    con.move_to(4, 24);
    con.coloured_write("\aFILE ERROR: STATEMENT INCOMPLETE. PRESS ANY KEY TO CONTINUE.....");
    con.key_without_echo();
  } else if (!page_break) {
    // Skipped after exactly 16 or 32 entries, say: the page wait has just been answered and only a
    // fresh header is showing.
    pause("PRESS ANY KEY TO CONTINUE.....");
  }
}

}  // namespace kastero
