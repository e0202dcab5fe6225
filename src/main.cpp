#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "book/folder_book.hpp"
#include "console/console.hpp"
#include "console/terminal_session.hpp"
#include "screens/screens.hpp"

namespace {

void print_usage(std::FILE* to, const std::string& book) {
  std::fputs(
      "Usage: kastero [BOOK]\n"
      "       kastero --help | --version\n"
      "\n"
      "The account book of a bank counter, worked at an 80x25 terminal.\n"
      "BOOK is the folder that holds INITIAL.DAT and KASTERO.DAT; several\n"
      "counters may work on one folder at once. Without BOOK: the current\n"
      "folder.\n",
      to);
  char here[4096];
  const std::string folder = !book.empty() ? book : getcwd(here, sizeof here) ? here : ".";
  std::fprintf(to, "\nThe book it opens: the folder %s\n", folder.c_str());
}

struct Arguments {
  enum class Then { run, help, version, refuse } then = Then::run;
  std::string book;  // empty: the current folder
};

Arguments read_arguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      args.then = Arguments::Then::help;
      return args;
    }
    if (arg == "--version") {
      args.then = Arguments::Then::version;
      return args;
    }
    // One book, and nothing that looks like an option it does not know.
    if (arg.starts_with("-") || !args.book.empty()) {
      args.then = Arguments::Then::refuse;
      return args;
    }
    args.book = arg;
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = read_arguments(argc, argv);
  switch (args.then) {
    case Arguments::Then::help:
      print_usage(stdout, args.book);
      return 0;
    case Arguments::Then::version:
      std::puts("kastero " KASTERO_VERSION);
      return 0;
    case Arguments::Then::refuse:
      print_usage(stderr, args.book);
      return 2;
    case Arguments::Then::run:
      break;
  }
  // The counter works in its book's folder: every name it opens is there.
  if (!args.book.empty() && chdir(args.book.c_str()) != 0) {
    std::fprintf(stderr, "KASTERO COULD NOT OPEN THE BOOK: %s: %s\n", args.book.c_str(),
                 std::strerror(errno));
    return 1;
  }
  kastero::FolderBook book;
  switch (book.start()) {
    case kastero::FolderBook::Start::ready:
      break;
    case kastero::FolderBook::Start::no_lock:
      // Several counters share the folder only through this lock.
      std::fprintf(stderr, "KASTERO CANNOT LOCK ITS FOLDER: %s\n", std::strerror(errno));
      return 1;
    case kastero::FolderBook::Start::not_put_right:
      // A save that the last run could not finish is put right before anyone
      // reads the files; a disk that still refuses is no place to go on.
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
