/*
 * Counts the named file's opens for reading and its reads, and fails those past the limit with
 * EIO, knowing its reads by the handles that open noted.
 */
#include "support/unreadable_file.hpp"

#include <cerrno>
#include <string_view>

namespace kastero::testing {

int UnreadableFile::open(const char* name, OpenMode mode) {
  const std::string_view path = name;
  const bool named = path.substr(path.find_last_of('/') + 1) == name_;
  // With good_opens_ at 2, opens_ is 0, then 1, and the third open fails.
  if (named && mode == OpenMode::read && good_opens_ >= 0 && opens_++ >= good_opens_) {
    errno = EIO;
    return open_failed;
  }
  const int handle = inner().open(name, mode);
  if (named && handle >= 0) handles_.insert(handle);
  return handle;
}

std::ptrdiff_t UnreadableFile::read(int file, void* buffer, std::size_t size) {
  if (handles_.count(file) != 0 && good_reads_ >= 0 && reads_++ >= good_reads_) {
    errno = EIO;
    return -1;
  }
  return inner().read(file, buffer, size);
}

bool UnreadableFile::close(int file) {
  // A later open may give this number to another file, whose reads must not count.
  handles_.erase(file);
  return inner().close(file);
}

}  // namespace kastero::testing
