#include <cmath>
#include <optional>

#include "console/console.hpp"
#include "console/fixed_sequences.hpp"
#include "console/forms.hpp"
#include "ledger/ledger_entry.hpp"
#include "ledger/ledger_lookup.hpp"
#include "ledger/save_journal.hpp"
#include "master/account_master.hpp"
#include "master/master_lookup.hpp"
#include "screens/save_failure.hpp"

namespace kastero {

namespace {

bool length_between(const FieldEntry& e, std::size_t low, std::size_t high) {
  return e.text.size() >= low && e.text.size() <= high;
}

const Field name_field{15,
                       10,
                       "ENTER NAME OF THE PERSON",
                       15,
                       10,
                       nullptr,
                       FieldKind::text,
                       31,
                       [](const FieldEntry& e) { return length_between(e, 1, 25); },
                       "\aNAME SHOULD NOT BLANK OR GREATER THAN 25"};

const Field address_field{15,
                          11,
                          "ENTER ADDRESS OF THE PERSON",
                          23,
                          11,
                          nullptr,
                          FieldKind::text,
                          59,
                          [](const FieldEntry& e) { return length_between(e, 1, 55); },
                          "\aSHOULD NOT BLANK OR GREATER THAN 55"};

const Field verifier_field{0,
                           0,
                           "ENTER NAME OF THE VARIFYING PERSON",
                           35,
                           12,
                           nullptr,
                           FieldKind::text,
                           31,
                           [](const FieldEntry& e) { return length_between(e, 1, 25); },
                           "\aSHOULD NOT BLANK OR GREATER THAN 25"};

// A value that is no finite single-precision number is no deposit.
const Field deposit_field{
    0,
    0,
    "ENTER INITIAL AMOUNT TO BE DEPOSIT",
    23,
    14,
    nullptr,
    FieldKind::amount,
    11,
    [](const FieldEntry& e) { return std::isfinite(e.value) && e.value >= 500; },
    "\aSHOULD NOT LESS THAN 500    "};

// Brings both data files into being, and clears the ledger of entries an
// account 1 left behind, before the first account is opened. Nothing is
// told: a disk that fails here fails the save later, and says so then.
void first_run_steps(AccountMaster& master, LedgerEntry& entry) {
  const float placeholder = 1.1f;
  SaveScope save(SaveKind::first_run, 1);
  if (save.begun() && master.append_record(1, "abc", "xyz", placeholder) &&
      master.remove_account(1) &&
      entry.append_entry(1, 1, 1, 1997, 'D', "INITIAL", placeholder, placeholder, placeholder) &&
      entry.remove_entries(1)) {
    (void)save.commit();  // undone when it fails: the first account then starts afresh
  }
}

// Entries that already carry the new number were left by an account whose
// closing stopped half-way; they must not pass to the new holder. Entries
// of a number the master file still holds (a damaged file) are kept.
bool clear_leftover_entries(LedgerEntry& entry, int32_t account) {
  LedgerEntry probe;
  const Lookup leftover = find_first_entry(account, probe);
  if (leftover == Lookup::absent) return true;
  AccountMaster holder;
  const Lookup held = find_account(account, holder);
  if (held == Lookup::unreadable) return false;
  return held == Lookup::found || entry.remove_entries(account);
}

}  // namespace

void LedgerEntry::open_account_screen() {
  Console& con = console();
  AccountMaster master;
  con.clear_screen();
  draw_form_frame("OPEN NEW ACCOUNT", 32, 137, band_blank);
  const TextDate date = today();
  // An unreadable master file is not an empty one: numbering from it would
  // give a number that is already taken.
  const std::optional<int32_t> last = checked_last_account_number(master);
  if (!last) {
    report_save_failure("\aFILE ERROR: ACCOUNT NOT OPENED");
    return;
  }
  const int32_t account = *last + 1;
  if (account == 1) first_run_steps(master, *this);
  date_line("DATE:", 5, 6, date);
  con.move_to(5, 8);
  con.plain_write("ACCOUNT NO. # :");
  con.plain_write(account);
  con.move_to(5, 10);
  con.plain_write("NAME   :");
  con.move_to(8, 11);
  con.plain_write("ADDRESS  :");
  con.move_to(8, 12);
  con.plain_write("NAME OF VARIFYING PERSON:");
  con.move_to(5, 14);
  con.plain_write("INITIAL DEPOSIT");

  const auto name = enter_field(name_field);
  if (!name) return;
  const auto address = enter_field(address_field);
  if (!address) return;
  if (!enter_field(verifier_field)) return;  // asked and checked, kept nowhere
  const auto deposit = enter_field(deposit_field);
  if (!deposit) return;
  erase_row(5, 23);
  if (!confirm_yes_no("DO YOU WANT TO SAVE THE RECORD (Y/N)", 7, 21, 5, 17)) return;

  if (!clear_leftover_entries(*this, account)) {
    report_save_failure("\aFILE ERROR: ACCOUNT NOT OPENED");
    return;
  }
  // An account must never stay on file without its opening entry.
  SaveScope save(SaveKind::open_account, account);
  if (!save.begun() ||
      !master.append_record(account, name->text.c_str(), address->text.c_str(), deposit->value) ||
      !append_entry(account, date.day, date.month, date.year, 'D', "INITIAL", 0.0f, deposit->value,
                    deposit->value)) {
    save.put_right();
    report_save_failure("\aFILE ERROR: ACCOUNT NOT OPENED");
    return;
  }
  if (!save.commit()) report_save_failure("\aFILE ERROR: ACCOUNT NOT OPENED");
}

}  // namespace kastero
