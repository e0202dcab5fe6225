#pragma once
// A book as a whole is read for the back office and the audit: the bytes
// its two files hold (or would hold, for a book on a server), its audit
// trail and what the trail began from, all of one moment.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "book/audit_trail.hpp"
#include "book/trail_mark.hpp"

namespace kastero {

// The book as the two files of a folder book hold it: every record and
// entry encoded as in the files, in their order.
struct FileImages {
  std::vector<unsigned char> master{};  // INITIAL.DAT
  std::vector<unsigned char> ledger{};  // KASTERO.DAT
};

struct BookImage {
  std::vector<std::string> lines{};  // the audit trail's, without their newlines
  FileImages book{};
  // What the trail's stock-taking kept (KASTERO.STK of a folder, split as
  // the stock-taking counted it), when there is one to read.
  std::optional<FileImages> stock{};
  bool database = false;                  // a database's, which keeps a head row beside its trail
  std::optional<TrailEnd> head{};         // a database's head row; nothing when it has none
  std::size_t waiting = 0;                // a database's last lines: records waiting to be sealed
  std::optional<TrailMark> trail_mark{};  // how far a folder's trail reached at its last save
};

}  // namespace kastero
