/*
 * Decides which book a command works on and whether its folder can be read. A BookSource fixes the
 * name, the text fit to show and the folder once, when it is built. For a folder book, read_book
 * calls usable() before it opens the data files, and gives up if that returns false.
 */
#include "book_source.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "book/book_name.hpp"
#include "book/folder_guard.hpp"
#include "book/pg_password.hpp"
#include "files/open_file.hpp"

namespace kastero::back_office {

// The initialisers read name_, not the moved-from parameter. folder_ also reads database_, so both
// must stay declared before it. A database book gets "." as its folder, which read_book never
// reads.
BookSource::BookSource(std::string name, FileSystem& fs)
    : name_(std::move(name)),
      database_(names_a_database(name_)),
      folder_(fs, database_ || name_.empty() ? "." : name_) {
  // A folder's name too: key=value settings with a password, from
  // KASTERO_BOOK, are taken for one.
  shown_ = name_.empty() ? "." : shown_address(name_);
}

BookSource BookSource::chosen(const std::optional<std::string>& given, FileSystem& fs) {
  return BookSource(chosen_book(given ? given->c_str() : nullptr), fs);
}

bool usable(const Folder& folder, std::ostream& err) {
  OpenFile dir(folder.fs(), folder.self(), OpenMode::directory);
  if (dir.ok()) {
    const std::optional<std::string> refused = first_unplain_file(folder);
    if (!refused) return true;
    // The refused name goes through shown_address too, since it may hold the folder's name.
    err << "kastero-files: " << shown_address(*refused)
        << " is not a plain file (a link, FIFO, device or folder); it is never opened\n";
    return false;
  }
  // The name may be key=value settings with a password, from KASTERO_BOOK.
  err << "kastero-files: cannot open the folder " << shown_address(folder.dir()) << ": "
      << (dir.missing() ? "no such folder" : std::strerror(errno)) << '\n';
  return false;
}

void tell_unreadable_database(const BookSource& book, const std::string& reason,
                              std::ostream& err) {
  err << "kastero-files: cannot read the book " << book.shown() << ": " << reason << '\n';
}

}  // namespace kastero::back_office
