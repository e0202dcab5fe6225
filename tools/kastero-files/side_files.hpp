#pragma once
// The files a counter keeps in its folder beside the data files: the
// fragments it kept aside before a save cut them, and the save journal.

#include <cstddef>
#include <vector>

#include "data_folder.hpp"
#include "files/fragments.hpp"

namespace kastero::back_office {

struct KeptFragments {
  std::vector<KeptFragment> kept;
  bool present = false;  // FRAGMENTS.DAT is there and not empty
  bool whole = true;     // read to its end, every entry sound
};
KeptFragments read_kept_fragments(const DataFolder& folder);

enum class JournalState {
  none,        // no journal, or one whose save ended
  pending,     // a save was cut short: the counter puts it right at its next start
  unreadable,  // there but cannot be read
};
JournalState journal_state(const DataFolder& folder);

// Something of a counter's book is in the folder besides the data files:
// its lock file or its journal.
bool counter_has_been_here(const DataFolder& folder);

bool file_exists(const std::string& path);

}  // namespace kastero::back_office
