#include <cstdio>

#include "console/console.hpp"
#include "console/terminal_session.hpp"
#include "files/data_lock.hpp"
#include "files/instance_lock.hpp"
#include "ledger/save_journal.hpp"
#include "screens/menu_controller.hpp"

int main() {
  // Two copies on one folder would overwrite each other's saves.
  if (!kastero::lock_working_directory()) {
    std::fputs("KASTERO IS ALREADY RUNNING IN THIS FOLDER\n", stderr);
    return 1;
  }
  // A save that the last run could not finish is put right before anyone
  // reads the files; a disk that still refuses is no place to go on.
  bool recovered = false;
  {
    kastero::DataLock readers_wait;
    recovered = kastero::recover_interrupted_save();
  }
  if (!recovered) {
    std::fputs("KASTERO COULD NOT PUT RIGHT AN INTERRUPTED SAVE: CHECK THE DISK\n", stderr);
    return 1;
  }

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
