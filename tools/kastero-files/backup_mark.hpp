#pragma once
// The mark of a backup: KASTERO.BKP, the last file a backup puts in its
// folder, says that the folder is a backup, of which book and when, and
// records the length and SHA-256 of every file the backup left there. A
// folder is a backup only while its files are still those the mark
// records and no counter has been there (no KASTERO.LCK): a counter's
// first start makes the lock file and its first save changes the files,
// so a counter that goes on in a backup, as it may, makes it a live book
// without knowing of marks, and so does a counter of an older
// installation, which never made a lock file but changes the files all
// the same. Only a backup is ever replaced by another.
//
// The mark is text, a line each:
//   kastero-files backup
//   book <the book backed up: a folder's absolute path, a database's
//        address with its password hidden>
//   made <YYYY-MM-DDThh:mm:ssZ>
//   file <name> <length> <SHA-256 in hex>      (one for each file)
//   end

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_copy.hpp"
#include "files/folder.hpp"

namespace kastero::back_office {

struct MarkedFile {
  std::string name;
  std::uint64_t bytes = 0;
  std::string sha256;
  bool operator==(const MarkedFile&) const = default;
};

struct BackupMark {
  std::string book;  // fit to show
  std::string made;
  std::vector<MarkedFile> files;
};

std::string mark_text(const BackupMark& mark);
// Nothing for a text that is not a whole mark as mark_text writes it.
std::optional<BackupMark> parse_mark(std::string_view text);

// The names of a book's files in its folder that a backup writes, keeps
// empty or must find so: the data files, the trail and its snapshot, and
// what a counter leaves beside them (journal, kept fragments, the
// scratch and fresh files of a removal). The lock file is not among them:
// a backup never has one.
const std::vector<std::string>& book_file_names();

// A file's length and SHA-256, read through the folder's seam.
Problem digest_file(const Folder& folder, std::string_view name, MarkedFile& into);

// What a backup may do with its destination.
enum class Destination {
  fresh,       // new, or empty of all but the parts of a backup that stopped
  backup,      // an earlier backup, whole: replaced only when asked
  unfinished,  // a backup stopped while it put its files in place: likewise
  refused,     // a live book, a book not made as a backup, or other files
};

struct DestinationVerdict {
  Destination kind = Destination::refused;
  std::string refusal;  // why, in one line, when refused
  BackupMark mark;      // the earlier backup's, when there is one
};

// Why a folder with a lock file is refused.
std::string counter_has_worked_there(const Folder& dest, const std::string& shown);

// Looks at the folder `shown` names without changing anything in it.
DestinationVerdict look_at_destination(const Folder& dest, const std::string& shown);

}  // namespace kastero::back_office
