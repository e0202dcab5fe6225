#include "console/fixed_sequences.hpp"
#include "console/forms.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_master.hpp"
#include "master/ask_account_number.hpp"
#include "screens/closing_message.hpp"

namespace kastero {

void LedgerEntry::close_account_screen() {
  const auto chosen = ask_account_number();
  if (!chosen) return;
  const int32_t account = *chosen;
  AccountMaster master;
  draw_form_frame("CLOSE ACCOUNT SCREEN", 30, 130, band_blank);
  date_line("DATE:  ", 62, 5);
  master.display_account_box(account);
  if (!confirm_yes_no("CLOSE THIS ACCOUNT(Y/N):", 5, 15, 5, 15)) return;

  // The master record goes first. While it stays, so must the entries: an
  // open account never loses its history. Entries whose removal fails after
  // it are left over, and the next opening of that number clears them.
  const bool closed = master.remove_account(account) && remove_entries(account);
  closing_message(closed ? "\aRECORD DELETED" : "\aFILE ERROR: RECORD NOT DELETED", 20);
}

}  // namespace kastero
