/*
 * Shows the outcome of a screen and holds it there until a key is pressed, so that the next screen
 * cannot wipe it unread.
 */
#include "screens/closing_message.hpp"

#include "console/console.hpp"

namespace kastero {

void closing_message(Console& con, const char* message, int32_t row) {
  con.move_to(5, row);
  con.write(message);
  con.move_to(5, 23);
  con.write("PRESS ANY KEY TO CONTINUE...");
  con.key_without_echo();
}

}  // namespace kastero
