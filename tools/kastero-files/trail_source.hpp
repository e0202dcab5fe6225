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
};

// Nothing when the book cannot be read (said on err).
std::optional<TrailRead> read_trail(const BookSource& book, std::ostream& err);

// A folder's trail lines and the snapshot its stock-taking refers to, as
// they are; the caller holds the folder between two saves. The path of a
// file that cannot be read, or nothing.
std::optional<std::string> read_folder_trail(const DataFolder& folder,
                                             std::vector<std::string>& lines,
                                             std::optional<ReplayedBook>& stock);

}  // namespace kastero::back_office
