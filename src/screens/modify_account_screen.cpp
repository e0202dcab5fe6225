#include <string>

#include "console/console.hpp"
#include "console/fixed_sequences.hpp"
#include "console/forms.hpp"
#include "files/record_text.hpp"
#include "ledger/save_journal.hpp"
#include "master/account_master.hpp"
#include "master/ask_account_number.hpp"
#include "master/master_lookup.hpp"
#include "screens/closing_message.hpp"

namespace kastero {

namespace {

// Both fields may be left empty: an empty entry keeps the stored text.
const Field name_field{15,
                       15,
                       "ENTER NAME OR PRESS <ENTER> FOR NO CHANGE",
                       15,
                       15,
                       nullptr,
                       FieldKind::text,
                       31,
                       [](const FieldEntry& e) { return e.text.size() <= 25; },
                       "\aNAME SHOULD NOT GREATER THAN 25"};

const Field address_field{15,
                          16,
                          "ENTER ADDRESS OR PRESS <ENTER> FOR NO CHANGE",
                          15,
                          16,
                          nullptr,
                          FieldKind::text,
                          59,
                          [](const FieldEntry& e) { return e.text.size() <= 55; },
                          "\aSHOULD NOT BLANK OR GREATER THAN 55"};

// Writes the entries, an empty one replaced by what the record holds now.
// The kept texts come from a read known to have worked: an unreadable
// file must not put an empty name in place of the real one. The journal
// puts the old record back should the rewrite fail or stop half-way.
bool save_name_address(AccountMaster& master, int32_t account, const std::string& name,
                       const std::string& address) {
  int32_t position = 0;
  if (find_account(account, master, &position) != Lookup::found) return false;
  const std::string new_name =
      name.empty() ? load_text(master.holder_name, AccountMaster::name_width) : name;
  const std::string new_address =
      address.empty() ? load_text(master.holder_address, AccountMaster::address_width) : address;
  SaveScope save(SaveKind::modify, account, position);
  if (!save.begun() ||
      !master.rewrite_name_address(account, new_name.c_str(), new_address.c_str())) {
    save.put_right();
    return false;
  }
  return save.commit();
}

}  // namespace

void AccountMaster::modify_account_screen() {
  Console& con = console();
  const auto chosen = ask_account_number();
  if (!chosen) return;
  const int32_t account = *chosen;
  draw_form_frame("MODIFY ACCOUNT SCREEN", 30, 137, band_tab);
  date_line("DATE:", 62, 5);
  display_account_box(account);
  if (!confirm_yes_no("MODIFY THIS ACCOUNT(Y/N):", 5, 13, 5, 13)) return;

  con.move_to(5, 15);
  con.plain_write("NAME   :");
  con.move_to(5, 16);
  con.plain_write("ADDRESS  :");
  const auto name = enter_field(name_field);
  if (!name) return;
  const auto address = enter_field(address_field);
  if (!address) return;
  if (name->text.empty() && address->text.empty()) return;
  erase_row(5, 23);
  if (!confirm_yes_no("DO YOU WANT TO SAVE CHANGES  (Y/N):", 5, 18, 5, 18)) return;

  if (save_name_address(*this, account, name->text, address->text)) {
    closing_message("\aRECORD MODIFIED", 21);
  } else {
    closing_message("\aFILE ERROR: RECORD NOT MODIFIED", 21);
  }
}

}  // namespace kastero
