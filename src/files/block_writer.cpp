#include "files/block_writer.hpp"

#include <cstring>

#include "files/file_system.hpp"

namespace kastero {

namespace {
constexpr std::size_t block_bytes = std::size_t{1} << 18;
}

BlockWriter::BlockWriter(int handle)
    : handle_(handle), block_(std::make_unique<unsigned char[]>(block_bytes)) {}

bool BlockWriter::put(const unsigned char* bytes, std::size_t size) {
  while (!failed_ && size > 0) {
    if (used_ == block_bytes && !flush()) break;
    std::size_t n = block_bytes - used_ < size ? block_bytes - used_ : size;
    std::memcpy(block_.get() + used_, bytes, n);
    used_ += n;
    bytes += n;
    size -= n;
  }
  return !failed_;
}

bool BlockWriter::flush() {
  if (!failed_ && used_ > 0) failed_ = !file_system().write(handle_, block_.get(), used_);
  used_ = 0;
  return !failed_;
}

}  // namespace kastero
