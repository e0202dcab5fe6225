#pragma once
// The book's files against what its trail leaves: where they part.
//
// INITIAL.DAT is one run in the trail's order: openings take their
// numbers in turn. KASTERO.DAT is compared account by account: each
// account's entries, in order, exactly the trail's; how the entries of
// different accounts interleave is on record nowhere (on a database,
// saves on different accounts commit side by side and a record is
// numbered when it is sealed; a backup or a copy writes the entries in the
// order the database holds them).

#include <cstddef>
#include <string_view>
#include <vector>

#include "book/audit_check.hpp"

namespace kastero {

// Where a run of records on file parts from the run the trail leaves, in
// the file's order. What the two have alike at either end is passed over;
// in between, the records found once on each side and in the same order
// hold the two together, so that a record removed or added is one parting,
// not a shift of all that follow it; between two such, the records are
// taken pairwise.
struct Parting {
  enum class Kind { changed, extra, missing };
  Kind kind = Kind::changed;
  std::size_t trail = 0;  // the trail's place (changed, missing)
  std::size_t held = 0;   // the file's place (changed, extra)
};
std::vector<Parting> partings(const std::vector<std::string_view>& trail,
                              const std::vector<std::string_view>& held);

// INITIAL.DAT as one run.
void compare_master(const std::vector<unsigned char>& replayed,
                    const std::vector<unsigned char>& on_file, std::vector<AuditFinding>& findings);

// KASTERO.DAT account by account; the findings in the order of the places
// they name.
void compare_ledger(const std::vector<unsigned char>& replayed,
                    const std::vector<unsigned char>& on_file, std::vector<AuditFinding>& findings);

}  // namespace kastero
