/*
 * Remembers a refused file's name per thread, and repeats short reads until a buffer is full.
 */
#include "files/file_system.hpp"

#include <cerrno>
#include <utility>

namespace kastero {

namespace {
thread_local std::string refused_file;
}  // namespace

void refuse_file(const char* name) {
  refused_file = name;
  // Set after the assignment, whose allocation could change errno.
  errno = EPERM;
}

std::string take_refused_file() {
  return std::exchange(refused_file, std::string());
}

Filled read_until_full(FileSystem& fs, int file, void* buffer, std::size_t size) {
  auto* into = static_cast<unsigned char*>(buffer);
  Filled got;
  while (got.bytes < size) {
    const std::ptrdiff_t n = fs.read(file, into + got.bytes, size - got.bytes);
    // An error keeps the count read so far; 0 ends the loop without marking a failure.
    if (n < 0) got.failed = true;
    if (n <= 0) break;
    got.bytes += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace kastero
