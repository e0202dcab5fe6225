#include "master/ask_account_number.hpp"

#include "console/console.hpp"
#include "console/text_utilities.hpp"
#include "master/account_master.hpp"
#include "master/master_lookup.hpp"

namespace kastero {

std::optional<int32_t> ask_account_number() {
  Console& con = console();
  con.clear_screen();
  con.move_to(71, 1);
  con.plain_write("<0>=EXIT");
  con.move_to(5, 5);
  con.plain_write("ENTER THE ACCOUNT NO.");
  int32_t account = text_to_integer(con.read_line(12));
  if (account == 0) return std::nullopt;
  con.clear_screen();
  // The existence check, telling a file that cannot be read from an
  // account that is not in it.
  AccountMaster master;
  const Lookup found = find_account(account, master);
  if (found != Lookup::found) {
    con.move_to(5, 5);
    con.plain_write(found == Lookup::absent ? "\aACCOUNT NOT FOUND"
                                            : "\aFILE ERROR: ACCOUNT NOT READ");
    con.key_without_echo();
    return std::nullopt;
  }
  return account;
}

}  // namespace kastero
