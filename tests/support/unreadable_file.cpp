#include "support/unreadable_file.hpp"

#include <cerrno>

#include "files/posix_file_system.hpp"

namespace kastero::testing {

namespace {
FileSystem& real() {
  return posix_file_system();
}
}  // namespace

int UnreadableFile::open(const char* name, OpenMode mode) {
  const bool named = name_ == name;
  if (named && mode == OpenMode::read && good_opens_ >= 0 && opens_++ >= good_opens_) {
    errno = EIO;
    return open_failed;
  }
  const int handle = real().open(name, mode);
  if (named && handle >= 0) handles_.insert(handle);
  return handle;
}

std::ptrdiff_t UnreadableFile::read(int file, void* buffer, std::size_t size) {
  if (handles_.count(file) != 0 && good_reads_ >= 0 && reads_++ >= good_reads_) {
    errno = EIO;
    return -1;
  }
  return real().read(file, buffer, size);
}

bool UnreadableFile::write(int file, const void* data, std::size_t size) {
  return real().write(file, data, size);
}
bool UnreadableFile::seek(int file, std::uint64_t offset) {
  return real().seek(file, offset);
}
std::int64_t UnreadableFile::size(int file) {
  return real().size(file);
}
bool UnreadableFile::truncate(int file, std::uint64_t length) {
  return real().truncate(file, length);
}
bool UnreadableFile::sync(int file) {
  return real().sync(file);
}
bool UnreadableFile::close(int file) {
  handles_.erase(file);
  return real().close(file);
}
bool UnreadableFile::rename(const char* from, const char* to) {
  return real().rename(from, to);
}
bool UnreadableFile::lock(int file) {
  return real().lock(file);
}

}  // namespace kastero::testing
