#pragma once
// Writing the pair of data files into a folder: each new file made whole
// as NAME.part beside the old one and read back, both put on disk, then
// renamed in place, then the names put on disk. Stopped anywhere, each
// file in the folder is the old one or the new one, whole.

#include <cstdint>
#include <vector>

#include "data_folder.hpp"
#include "file_copy.hpp"

namespace kastero::back_office {

struct PairSizes {
  std::uint64_t master = 0, ledger = 0;
};

// The .part files from the files of another folder, compared with their
// originals; under that folder's data lock, so that they cannot change
// meanwhile.
Problem copy_pair_parts(const DataFolder& from, const DataFolder& to, PairSizes& sizes);
// The .part files from images of the two files.
Problem write_pair_parts(const DataFolder& to, const std::vector<unsigned char>& master,
                         const std::vector<unsigned char>& ledger);
// The .part files on disk, in place, and the names on disk.
Problem install_pair_parts(const DataFolder& to);

}  // namespace kastero::back_office
