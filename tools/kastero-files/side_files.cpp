#include "side_files.hpp"

#include <cstring>

#include "book/save_journal.hpp"
#include "files/data_lock.hpp"
#include "files/little_endian.hpp"
#include "files/open_file.hpp"

namespace kastero::back_office {

namespace {

// Of the journal's layout (book/save_journal.cpp) only what tells a save
// under way: the tag, the state byte that the checksum leaves out, and the
// checksum after everything else.
constexpr std::size_t journal_size = 280;
constexpr std::size_t journal_state_offset = 5;
constexpr std::size_t journal_checksum_offset = 276;

uint32_t journal_checksum(const unsigned char* bytes) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < journal_checksum_offset; ++i)
    if (i != journal_state_offset) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

}  // namespace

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
  const std::string path = folder.path(journal_file_name);
  const OpenFile file(path.c_str(), OpenMode::read);
  if (file.missing()) return JournalState::none;
  if (!file.ok()) return JournalState::unreadable;
  unsigned char bytes[journal_size];
  const Filled got = read_until_full(file.handle(), bytes, sizeof bytes);
  if (got.failed) return JournalState::unreadable;
  if (got.bytes < journal_size || std::memcmp(bytes, "KJN2", 4) != 0 ||
      load_u32(bytes + journal_checksum_offset) != journal_checksum(bytes))
    return JournalState::none;
  return JournalState::pending;
}

bool counter_has_been_here(const DataFolder& folder) {
  return file_exists(folder.lock_path()) || file_exists(folder.path(journal_file_name));
}

}  // namespace kastero::back_office
