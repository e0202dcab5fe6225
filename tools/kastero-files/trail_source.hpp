#pragma once
// The audit trail of a book, read with the book itself as one consistent
// state: a folder's KASTERO.LOG and files between two saves, a database's
// rows in one snapshot.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "book/audit_check.hpp"
#include "book_source.hpp"

namespace kastero::back_office {

struct TrailRead {
  std::vector<std::string> lines;     // without their newlines
  Bytes master, ledger;               // the book as it is now
  std::optional<ReplayedBook> stock;  // what the stock-taking kept, if the trail has one
  bool database = false;
  std::optional<TrailEnd> head;  // a database's head row, if it has one
  std::size_t waiting = 0;       // a database's last lines that wait to be sealed
  // A stock-taking's snapshot is there (KASTERO.STK, audit_stock's rows):
  // the book has had a trail.
  bool stock_kept = false;
};

// Nothing when the book cannot be read, or is a folder that holds no book
// at all (said on err).
std::optional<TrailRead> read_trail(const BookSource& book, std::ostream& err);

// What `audit` finds in what was read: the trail, the book against it and
// a database's head row.
std::vector<AuditFinding> audit_of(const TrailRead& read);

// For a report made from a trail that does not audit: says so on err, that
// the report may be wrong (`what_may_be_wrong`), and gives the exit status.
int warn_unless_audited(const TrailRead& read, const BookSource& book,
                        const char* what_may_be_wrong, std::ostream& err);

// A folder's trail lines and the snapshot its stock-taking refers to, as
// they are; the caller holds the folder between two saves. The path of a
// file that cannot be read, or nothing.
std::optional<std::string> read_folder_trail(const DataFolder& folder,
                                             std::vector<std::string>& lines,
                                             std::optional<ReplayedBook>& stock);

}  // namespace kastero::back_office
