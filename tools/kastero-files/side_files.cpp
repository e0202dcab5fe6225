#include "side_files.hpp"

#include "book/save_journal.hpp"
#include "files/data_lock.hpp"
#include "files/open_file.hpp"

namespace kastero::back_office {

bool file_exists(const std::string& path) {
  const OpenFile file(path.c_str(), OpenMode::read);
  return !file.missing();
}

KeptFragments read_kept_fragments(const DataFolder& folder) {
  KeptFragments f;
  const std::string path = folder.path(fragments_file_name);
  {
    const OpenFile file(path.c_str(), OpenMode::read);
    if (file.missing()) return f;
    // One that cannot even be measured is there all the same.
    f.present = !file.ok() || file_system().size(file.handle()) != 0;
  }
  f.whole =
      each_kept_fragment(path.c_str(), [&](const KeptFragment& kept) { f.kept.push_back(kept); });
  return f;
}

JournalState journal_state(const DataFolder& folder) {
  switch (kastero::journal_state(folder.path(journal_file_name).c_str())) {
    case kastero::JournalState::none:
      return JournalState::none;
    case kastero::JournalState::pending:
      return JournalState::pending;
    case kastero::JournalState::unreadable:
      break;
  }
  return JournalState::unreadable;
}

bool counter_has_been_here(const DataFolder& folder) {
  return file_exists(folder.lock_path()) || file_exists(folder.path(journal_file_name));
}

}  // namespace kastero::back_office
