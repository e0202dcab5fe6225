// kastero-files init: the book made in a database, or upgraded in place.

#include <ostream>
#include <string>

#include "book/database_rows.hpp"
#include "book/database_schema.hpp"
#include "book/pg_connection.hpp"
#include "book/pg_password.hpp"
#include "commands.hpp"
#include "run.hpp"

namespace kastero::back_office {

// Refuses a folder before anything is opened. It then connects and lets initialise_book do the
// work, and from_version decides the closing message: 0 for a book newly made, a version below
// schema_version for one upgraded, else one left as it was.
int init_command(const BookSource& book, std::ostream& out, std::ostream& err) {
  if (!book.is_database()) {
    err << "kastero-files: " << book.shown()
        << " is a folder; init makes a book in a database (postgresql://...)\n";
    return exit_problems;
  }
  pg::Connection c;
  std::string why;
  db::Initialised done;
  // The || stops at a connection that fails, so initialise_book only ever gets an open one, and
  // why holds the reason of whichever step failed.
  if (!c.open(book.name(), why) || !db::initialise_book(c, done, why)) {
    // The reason may quote the connection string, so it passes through without_password before it
    // is printed.
    err << "kastero-files: cannot set up the book " << book.shown() << ": "
        << db::one_line(without_password(why, book.name())) << '\n';
    return exit_problems;
  }
  if (done.from_version == 0)
    out << "made the book in " << book.shown() << '\n';
  else if (done.from_version < db::schema_version)
    out << "upgraded the book in " << book.shown() << " from version " << done.from_version
        << " to " << db::schema_version << '\n';
  else
    out << "the book in " << book.shown() << " is of version " << db::schema_version
        << " already: its rows are as they were\n";
  if (done.stock_taken)
    out << "its audit trail begins with a stock-taking of the accounts it held\n";
  return exit_ok;
}

}  // namespace kastero::back_office
