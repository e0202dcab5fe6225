/*
 * put calls flush only when more bytes meet a full block, so the last bytes stay gathered until
 * the caller flushes.
 */
#include "files/block_writer.hpp"

#include <cstring>

namespace kastero {

BlockWriter::BlockWriter(const OpenFile& file) : file_(file), block_(make_io_block()) {}

bool BlockWriter::put(const unsigned char* bytes, std::size_t size) {
  while (!failed_ && size > 0) {
    if (used_ == io_block_bytes && !flush()) break;
    std::size_t n = io_block_bytes - used_ < size ? io_block_bytes - used_ : size;
    std::memcpy(block_.get() + used_, bytes, n);
    used_ += n;
    bytes += n;
    size -= n;
  }
  return !failed_;
}

bool BlockWriter::flush() {
  if (!failed_ && used_ > 0) failed_ = !file_.write(block_.get(), used_);
  // Emptied even after a failure; failed_ stays set, so no later write follows the gap.
  used_ = 0;
  return !failed_;
}

}  // namespace kastero
