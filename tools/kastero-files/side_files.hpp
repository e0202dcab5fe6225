#pragma once
// The files a counter keeps in its folder beside the data files: the
// fragments it kept aside before a save cut them, and the save journal.

#include <string_view>
#include <vector>

#include "files/folder.hpp"
#include "files/fragments.hpp"
#include "files/open_file.hpp"

namespace kastero::back_office {

struct KeptFragments {
  std::vector<KeptFragment> kept;
  bool present = false;  // FRAGMENTS.DAT is there and not empty
  bool whole = true;     // read to its end, every entry sound
};
KeptFragments read_kept_fragments(const Folder& folder);

// Something of a counter's book is in the folder besides the data files:
// its lock file or its journal.
bool counter_has_been_here(const Folder& folder);

}  // namespace kastero::back_office
