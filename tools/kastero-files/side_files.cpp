#include "side_files.hpp"

#include "files/open_file.hpp"

namespace kastero::back_office {

KeptFragments read_kept_fragments(const Folder& folder) {
  KeptFragments f;
  {
    const OpenFile file(folder, fragments_file_name, OpenMode::read);
    if (file.missing()) return f;
    // One that cannot even be measured is there all the same.
    f.present = !file.ok() || file.size() != 0;
  }
  f.whole = each_kept_fragment(folder, [&](const KeptFragment& kept) { f.kept.push_back(kept); });
  return f;
}

bool counter_has_been_here(const Folder& folder) {
  return file_exists(folder, data_lock_file_name) || file_exists(folder, journal_file_name);
}

}  // namespace kastero::back_office
