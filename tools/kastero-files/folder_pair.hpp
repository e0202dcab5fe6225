#pragma once
// Writing the pair of data files into a folder: each new file made whole
// as NAME.part beside the old one and read back, both put on disk, then
// renamed in place, then the names put on disk. Stopped anywhere, each
// file in the folder is the old one or the new one, whole.

#include <cstdint>
#include <string>
#include <vector>

#include "file_copy.hpp"
#include "files/folder.hpp"

namespace kastero::back_office {

struct PairSizes {
  std::uint64_t master = 0, ledger = 0;
};

// The .part files from the files of another folder, compared with their
// originals; under that folder's data lock, so that they cannot change
// meanwhile.
Problem copy_pair_parts(const Folder& from, const Folder& to, PairSizes& sizes);
// The .part files from images of the two files.
Problem write_pair_parts(const Folder& to, const std::vector<unsigned char>& master,
                         const std::vector<unsigned char>& ledger);
// The audit trail and its stock-taking snapshot beside the pair: which of
// them the book has, and their sizes.
struct TrailParts {
  bool trail = false, stock = false;
  std::uint64_t trail_bytes = 0, stock_bytes = 0;
};
// Their .part files from the files of another folder, compared with their
// originals; under that folder's data lock with the pair, so that the
// trail explains the pair copied.
Problem copy_trail_parts(const Folder& from, const Folder& to, TrailParts& parts);
// Their .part files from the lines of a trail (without their newlines) and
// the snapshot's images, the master file's then the ledger's.
Problem write_trail_parts(const Folder& to, const std::vector<std::string>& lines,
                          const std::vector<unsigned char>& stock_master,
                          const std::vector<unsigned char>& stock_ledger, TrailParts& parts);
// Each of the finals' .part files on disk, then each in place in this
// order, then the folder's names on disk.
Problem install_parts(const Folder& to, const std::vector<std::string>& finals);
// The .part files on disk, in place, and the names on disk.
Problem install_pair_parts(const Folder& to);
// The same with the trail's: a backup's. A trail or snapshot of an earlier
// backup that the book has not is emptied, so that no trail is left beside
// a pair it does not explain.
Problem install_backup_parts(const Folder& to, const TrailParts& trail);

}  // namespace kastero::back_office
