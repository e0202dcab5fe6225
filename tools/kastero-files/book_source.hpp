#pragma once
// The book a command works on, named as the counter names it: a folder,
// or a PostgreSQL address. Whatever it is, a command reads it as the two
// data files: a folder's through the seam between two saves, a database's
// as the bytes the files would hold, taken in one snapshot.

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "book/database_images.hpp"
#include "files/data_lock.hpp"
#include "files/folder.hpp"
#include "files/open_file.hpp"
#include "record_file.hpp"

namespace kastero::back_office {

class BookSource {
 public:
  // A folder path or a database address; empty for the current folder. A
  // folder is read through `fs`.
  BookSource(std::string name, FileSystem& fs);
  // The one given on the command line, else KASTERO_BOOK, else the current
  // folder.
  static BookSource chosen(const std::optional<std::string>& given, FileSystem& fs);

  bool is_database() const { return database_; }
  // As given: a database address may carry a password, so never show it.
  const std::string& name() const { return name_; }
  // Fit to show: the password hidden, "." for the current folder.
  const std::string& shown() const { return shown_; }
  // A folder book's folder.
  const Folder& folder() const { return folder_; }

 private:
  std::string name_;
  std::string shown_;
  bool database_;
  Folder folder_;
};

// The folder can be opened; says why not on err.
bool usable(const Folder& folder, std::ostream& err);

// Runs read() under the folder's shared data lock and gives back what it
// returned. The result must be all that the command shows, held in
// memory, and shown only afterwards: a reader that waits for its output (a
// pager, a full pipe) must never hold a counter's save up. In a folder
// without the lock file the read runs unguarded; if a counter made the
// lock file meanwhile it may have been saving, so the read runs again,
// under the lock.
template <class Read>
auto read_consistently(const Folder& folder, std::ostream& err, Read read) {
  for (;;) {
    SharedDataLock lock(folder);
    if (!lock.held() && !lock.missing())
      err << "kastero-files: warning: cannot take the data lock "
          << folder.path(data_lock_file_name) << "; reading without it\n";
    auto result = read();
    if (!lock.missing() || !file_exists(folder, data_lock_file_name)) return result;
  }
}

// What a command reads of a book.
struct BookFiles {
  RecordFile master, ledger;
  const Folder* folder = nullptr;  // a folder book's, for its side files
  std::string shown;               // the book's name fit to show
};

// Says on err why a database book cannot be read.
void tell_unreadable_database(const BookSource& book, const std::string& reason, std::ostream& err);

// Runs read(files) on one consistent state of the book and gives back what
// it returned, or nothing when the book cannot be read at all (said on
// err). Like read_consistently, the result must hold all that the command
// shows.
template <class Read>
auto read_book(const BookSource& book, std::ostream& err, Read read)
    -> std::optional<decltype(read(std::declval<const BookFiles&>()))> {
  if (book.is_database()) {
    FileImages images;
    std::string reason;
    if (!read_file_images(book.name(), images, reason)) {
      tell_unreadable_database(book, reason, err);
      return std::nullopt;
    }
    const BookFiles files{RecordFile::image(std::string(master_file_name), images.master),
                          RecordFile::image(std::string(ledger_file_name), images.ledger), nullptr,
                          book.shown()};
    return read(files);
  }
  const Folder& folder = book.folder();
  if (!usable(folder, err)) return std::nullopt;
  const BookFiles files{RecordFile::at(folder, master_file_name),
                        RecordFile::at(folder, ledger_file_name), &folder, book.shown()};
  return read_consistently(folder, err, [&] { return read(files); });
}

}  // namespace kastero::back_office
