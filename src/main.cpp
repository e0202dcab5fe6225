#include <cstdio>

#include "book/folder_book.hpp"
#include "console/console.hpp"
#include "console/terminal_session.hpp"
#include "files/instance_lock.hpp"
#include "screens/screens.hpp"

int main() {
  // Two copies on one folder would overwrite each other's saves.
  if (!kastero::lock_working_directory()) {
    std::fputs("KASTERO IS ALREADY RUNNING IN THIS FOLDER\n", stderr);
    return 1;
  }
  // A save that the last run could not finish is put right before anyone
  // reads the files; a disk that still refuses is no place to go on.
  kastero::FolderBook book;
  if (!book.recover()) {
    std::fputs("KASTERO COULD NOT PUT RIGHT AN INTERRUPTED SAVE: CHECK THE DISK\n", stderr);
    return 1;
  }

  kastero::TerminalSession terminal;
  kastero::Console console(terminal, terminal);
  kastero::help_screen(console);
  kastero::main_menu(console, book);
  terminal.restore();
  return 0;
}
