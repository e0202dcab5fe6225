#include "console/fixed_sequences.hpp"
#include "console/forms.hpp"
#include "ledger/ledger_entry.hpp"
#include "ledger/ledger_lookup.hpp"
#include "ledger/save_journal.hpp"
#include "master/account_master.hpp"
#include "master/ask_account_number.hpp"
#include "master/master_lookup.hpp"
#include "screens/closing_message.hpp"

namespace kastero {

namespace {

// Neither the record nor any entry of the account is left; a read that
// fails proves nothing.
bool is_closed(int32_t account) {
  AccountMaster master;
  LedgerEntry entry;
  return find_account(account, master) == Lookup::absent &&
         find_first_entry(account, entry) == Lookup::absent;
}

// The master record goes first, and the entries only once it is gone: an
// open account never loses its history. A closing that fails half-way is
// put right by the journal (the entries follow the record, now or at the
// next start), and told as done only if it is.
bool close_account(AccountMaster& master, LedgerEntry& entry, int32_t account) {
  SaveScope save(SaveKind::close, account);
  if (!save.begun()) return false;
  if (master.remove_account(account) && entry.remove_entries(account)) return save.commit();
  save.put_right();
  return is_closed(account);
}

}  // namespace

void LedgerEntry::close_account_screen() {
  const auto chosen = ask_account_number();
  if (!chosen) return;
  const int32_t account = *chosen;
  AccountMaster master;
  draw_form_frame("CLOSE ACCOUNT SCREEN", 30, 130, band_blank);
  date_line("DATE:  ", 62, 5);
  master.display_account_box(account);
  if (!confirm_yes_no("CLOSE THIS ACCOUNT(Y/N):", 5, 15, 5, 15)) return;

  closing_message(close_account(master, *this, account) ? "\aRECORD DELETED"
                                                        : "\aFILE ERROR: RECORD NOT DELETED",
                  20);
}

}  // namespace kastero
