#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "book/book_name.hpp"
#include "book/database_book.hpp"
#include "book/folder_book.hpp"
#include "book/pg_password.hpp"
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
      "BOOK is a folder that holds INITIAL.DAT and KASTERO.DAT, or a PostgreSQL\n"
      "address (postgresql://... or postgres://...). Several counters may work\n"
      "on one book at once. Without BOOK: $KASTERO_BOOK, else the current folder.\n",
      to);
  char here[4096];
  if (kastero::names_a_database(book)) {
    std::fprintf(to, "\nThe book it opens: the database %s\n",
                 kastero::without_password(book).c_str());
  } else {
    const std::string folder = !book.empty() ? book : getcwd(here, sizeof here) ? here : ".";
    std::fprintf(to, "\nThe book it opens: the folder %s\n", folder.c_str());
  }
}

struct Arguments {
  enum class Then { run, help, version, refuse } then = Then::run;
  const char* book = nullptr;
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
    if (arg.starts_with("-") || args.book != nullptr) {
      args.then = Arguments::Then::refuse;
      return args;
    }
    args.book = argv[i];
  }
  return args;
}

}  // namespace

// Opens the folder book: the counter works in its folder, where every name
// it opens is. Tells why not on stderr.
std::unique_ptr<kastero::Book> open_folder_book(const std::string& folder) {
  if (!folder.empty() && chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "KASTERO COULD NOT OPEN THE BOOK: %s: %s\n", folder.c_str(),
                 std::strerror(errno));
    return nullptr;
  }
  auto book = std::make_unique<kastero::FolderBook>();
  switch (book->start()) {
    case kastero::FolderBook::Start::ready:
      return book;
    case kastero::FolderBook::Start::no_lock:
      // Several counters share the folder only through this lock.
      std::fprintf(stderr, "KASTERO CANNOT LOCK ITS FOLDER: %s\n", std::strerror(errno));
      return nullptr;
    case kastero::FolderBook::Start::not_put_right:
      // A save that the last run could not finish is put right before anyone
      // reads the files; a disk that still refuses is no place to go on.
      std::fputs("KASTERO COULD NOT PUT RIGHT AN INTERRUPTED SAVE: CHECK THE DISK\n", stderr);
      return nullptr;
  }
  return nullptr;
}

std::unique_ptr<kastero::Book> open_book(const std::string& name) {
  if (!kastero::names_a_database(name)) return open_folder_book(name);
  std::string error;
  std::unique_ptr<kastero::Book> book = kastero::open_database_book(name, error);
  if (!book) std::fprintf(stderr, "KASTERO COULD NOT OPEN THE BOOK: %s\n", error.c_str());
  return book;
}

int main(int argc, char** argv) {
  const Arguments args = read_arguments(argc, argv);
  const std::string book_name = kastero::chosen_book(args.book);
  switch (args.then) {
    case Arguments::Then::help:
      print_usage(stdout, book_name);
      return 0;
    case Arguments::Then::version:
      std::puts("kastero " KASTERO_VERSION);
      return 0;
    case Arguments::Then::refuse:
      print_usage(stderr, book_name);
      return 2;
    case Arguments::Then::run:
      break;
  }
  const std::unique_ptr<kastero::Book> book = open_book(book_name);
  if (!book) return 1;

  kastero::TerminalSession terminal;
  kastero::Console console(terminal, terminal);
  kastero::help_screen(console);
  kastero::main_menu(console, *book);
  terminal.restore();
  return 0;
}
