#include "files/file_system.hpp"

#include <cerrno>
#include <utility>

#include "files/open_file.hpp"
#include "files/posix_file_system.hpp"

namespace kastero {

namespace {
FileSystem* bound_file_system = nullptr;
thread_local std::string refused_file;
}  // namespace

FileSystem& file_system() {
  return bound_file_system != nullptr ? *bound_file_system : posix_file_system();
}

void bind_file_system(FileSystem* fs) {
  bound_file_system = fs;
}

void refuse_file(const char* name) {
  refused_file = name;
  errno = EPERM;
}

std::string take_refused_file() {
  return std::exchange(refused_file, std::string());
}

Filled read_until_full(int file, void* buffer, std::size_t size) {
  auto* into = static_cast<unsigned char*>(buffer);
  Filled got;
  while (got.bytes < size) {
    const std::ptrdiff_t n = file_system().read(file, into + got.bytes, size - got.bytes);
    if (n < 0) got.failed = true;
    if (n <= 0) break;
    got.bytes += static_cast<std::size_t>(n);
  }
  return got;
}

bool sync_working_directory() {
  OpenFile folder(".", OpenMode::directory);
  return folder.ok() && file_system().sync(folder.handle()) && folder.close();
}

}  // namespace kastero
