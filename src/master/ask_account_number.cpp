#include "master/ask_account_number.hpp"

#include "console/console.hpp"
#include "console/text_utilities.hpp"
#include "master/account_master.hpp"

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
  AccountMaster master;
  if (master.exists(account) == 0) {
    con.move_to(5, 5);
    con.plain_write("\aACCOUNT NOT FOUND");
    con.key_without_echo();
    return std::nullopt;
  }
  return account;
}

}  // namespace kastero
