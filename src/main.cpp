#include <unistd.h>

#include <cerrno>
#include <chrono>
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
#include "files/open_file.hpp"
#include "files/posix_file_system.hpp"
#include "screens/screens.hpp"
#include "screens/waiting.hpp"

namespace {

void print_usage(std::FILE* to) {
  std::fputs(
      "Usage: kastero [BOOK]\n"
      "       kastero --help | --version\n"
      "\n"
      "The account book of a bank counter, worked at an 80x25 terminal.\n"
      "BOOK is a folder that holds INITIAL.DAT and KASTERO.DAT, or a PostgreSQL\n"
      "address (postgresql://... or postgres://...). Several counters may work\n"
      "on one book at once. Without BOOK: $KASTERO_BOOK, else the current folder.\n",
      to);
}

// --help: the usage, and the book the program would open without BOOK.
void print_help(const std::string& book) {
  print_usage(stdout);
  char here[4096];
  if (kastero::names_a_database(book)) {
    std::printf("\nThe book it opens: the database %s\n", kastero::shown_address(book).c_str());
  } else {
    const std::string folder = !book.empty() ? book : getcwd(here, sizeof here) ? here : ".";
    std::printf("\nThe book it opens: the folder %s\n", kastero::shown_address(folder).c_str());
  }
}

struct Arguments {
  enum class Then { run, help, version, refuse } then = Then::run;
  const char* book = nullptr;
};

// At most one argument: BOOK, or --help or --version alone. Anything else
// is refused with the usage, and names no book: which one was meant is not
// known.
Arguments read_arguments(int argc, char** argv) {
  Arguments args;
  if (argc > 2) {
    args.then = Arguments::Then::refuse;
  } else if (argc == 2) {
    const std::string_view arg = argv[1];
    if (arg == "--help" || arg == "-h")
      args.then = Arguments::Then::help;
    else if (arg == "--version")
      args.then = Arguments::Then::version;
    else if (arg.starts_with("-"))
      args.then = Arguments::Then::refuse;
    else
      args.book = argv[1];
  }
  return args;
}

// Before the screen is there, a lock held elsewhere is told on stderr once;
// the wait lasts until the lock is granted or the counter is stopped.
class StartPatience final : public kastero::Patience {
 public:
  bool keep_waiting(std::string_view what, std::chrono::milliseconds waited) override {
    if (!told_ && waited >= std::chrono::milliseconds(500)) {
      told_ = true;
      std::fprintf(stderr, "KASTERO IS WAITING FOR %.*s\n", static_cast<int>(what.size()),
                   what.data());
    }
    return true;
  }

 private:
  bool told_ = false;
};

}  // namespace

// Opens the folder book, empty for the working directory. Tells why not on
// stderr.
std::unique_ptr<kastero::Book> open_folder_book(const std::string& name) {
  const kastero::Folder folder(kastero::posix_file_system(), name);
  if (!name.empty()) {
    const kastero::OpenFile dir(folder.fs(), folder.self(), kastero::OpenMode::directory);
    if (!dir.ok()) {
      // A name of key=value settings is taken for a folder, and may carry
      // a password.
      std::fprintf(stderr, "KASTERO COULD NOT OPEN THE BOOK: %s: %s\n",
                   kastero::shown_address(name).c_str(), std::strerror(errno));
      return nullptr;
    }
  }
  auto book = std::make_unique<kastero::FolderBook>(folder);
  StartPatience patience;
  book->set_patience(&patience);
  const kastero::FolderBook::Start started = book->start();
  book->set_patience(nullptr);
  switch (started) {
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
    case kastero::FolderBook::Start::not_plain_file:
      // Whoever may write the folder may have put it there: it is never
      // followed nor waited on.
      std::fprintf(stderr, "KASTERO WILL NOT USE ITS FOLDER: %s IS NOT A PLAIN FILE\n",
                   book->refused_file().c_str());
      return nullptr;
    case kastero::FolderBook::Start::trail_short:
      std::fputs("KASTERO WILL NOT SAVE TO ITS FOLDER: KASTERO.LOG IS MISSING OR CUT SHORT\n",
                 stderr);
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
      print_help(book_name);
      return 0;
    case Arguments::Then::version:
      std::puts("kastero " KASTERO_VERSION);
      return 0;
    case Arguments::Then::refuse:
      print_usage(stderr);
      return 2;
    case Arguments::Then::run:
      break;
  }
  const std::unique_ptr<kastero::Book> book = open_book(book_name);
  if (!book) return 1;

  kastero::TerminalSession terminal;
  kastero::Console console(terminal, terminal);
  kastero::WaitingNotice patience(console);
  book->set_patience(&patience);
  kastero::help_screen(console);
  kastero::main_menu(console, *book);
  terminal.restore();
  return 0;
}
