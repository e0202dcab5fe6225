#pragma once
// What keeps a shared folder's book from being led astray by what anyone
// who may write the folder puts there: every name the programs open is
// looked at before the book is used, and the trail's reach is kept in a
// mark of its own, so that a trail removed or cut short is told, never
// begun again without a word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "book/audit_check.hpp"
#include "book/trail_mark.hpp"
#include "files/folder.hpp"

namespace kastero {

// KASTERO.TRM: how far the trail reached at the last save made in the
// folder. Layout, little-endian:
//   0  "KTM1"
//   4  uint64 records on the trail
//  12  uint64 its length, to the newline of its last record
//  20  uint32 FNV-1a of the 20 bytes before it
// A folder of an older installation has none, and gets one at its next save.

// The mark in the folder: nothing when there is none, or it is not one
// whole (a write the machine stopped).
std::optional<TrailMark> read_trail_mark(const Folder& folder);
// Written in place once the save it follows is on disk: a mark never says
// more than the disk holds, and one that lags is made good by the next.
bool write_trail_mark(const Folder& folder, const TrailMark& mark);
// The mark that a save's trail line leaves, when it carries its number.
std::optional<TrailMark> mark_after(uint64_t length_before, std::string_view line);

// The audit's finding for a trail short of the folder's mark; none when it
// reaches it or there is no mark.
std::vector<AuditFinding> trail_mark_findings(const std::vector<std::string>& lines,
                                              const std::optional<TrailMark>& mark);

// Every name the counter and the back office open in a book's folder.
const std::vector<std::string>& folder_file_names();
// The first of them that is there but no plain file, as its path in the
// folder; nothing when all are plain files or missing.
std::optional<std::string> first_unplain_file(const Folder& folder);

}  // namespace kastero
