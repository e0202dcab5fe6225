#include "files/file_system.hpp"

namespace kastero {

Filled read_until_full(FileSystem& fs, int file, void* buffer, std::size_t size) {
  auto* into = static_cast<unsigned char*>(buffer);
  Filled got;
  while (got.bytes < size) {
    const std::ptrdiff_t n = fs.read(file, into + got.bytes, size - got.bytes);
    if (n < 0) got.failed = true;
    if (n <= 0) break;
    got.bytes += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace kastero
