#include "console/console.hpp"
#include "console/terminal_session.hpp"
#include "screens/menu_controller.hpp"

int main() {
  // ---- Start-up checks go here, before anything touches the screen
  // ---- (the one-copy-per-folder lock).

  kastero::TerminalSession terminal;
  kastero::Console console(terminal, terminal);
  kastero::bind_console(&console);

  kastero::MenuController menu;
  menu.help_screen();
  menu.main_menu();

  kastero::bind_console(nullptr);
  terminal.restore();
  return 0;
}
