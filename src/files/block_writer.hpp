#pragma once
// Gathers records into large blocks for one open file of the seam, so that
// copying a file costs one write per block rather than one per record.

#include <cstddef>

#include "files/io_block.hpp"
#include "files/open_file.hpp"

namespace kastero {

class BlockWriter {
 public:
  explicit BlockWriter(const OpenFile& file);
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // False once any write has failed; later calls do nothing.
  bool put(const unsigned char* bytes, std::size_t size);
  // Writes what is gathered.
  bool flush();

 private:
  const OpenFile& file_;
  IoBlock block_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace kastero
