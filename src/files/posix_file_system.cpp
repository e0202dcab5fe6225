#include "files/posix_file_system.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

namespace kastero {

// Offsets and lengths past 2 GiB must reach the kernel whole; a 32-bit
// off_t would cut them without a word.
static_assert(sizeof(off_t) >= 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace {

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::read:
      return O_RDONLY;
    case OpenMode::append:
      return O_WRONLY | O_APPEND | O_CREAT;
    case OpenMode::update:
      return O_WRONLY;
    case OpenMode::rewrite:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::directory:
      return O_RDONLY | O_DIRECTORY;
  }
  return O_RDONLY;
}

}  // namespace

int PosixFileSystem::open(const char* name, OpenMode mode) {
  int fd;
  do {
    // Never more than the counter's group: 0660 as the umask leaves it.
    fd = ::open(name, open_flags(mode) | O_CLOEXEC, 0660);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  return errno == ENOENT ? no_such_file : open_failed;
}

std::ptrdiff_t PosixFileSystem::read(int file, void* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(file, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool PosixFileSystem::write(int file, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(file, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool PosixFileSystem::seek(int file, std::uint64_t offset) {
  return ::lseek(file, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::int64_t PosixFileSystem::size(int file) {
  struct stat st;
  if (::fstat(file, &st) != 0) return -1;
  return st.st_size;
}

bool PosixFileSystem::truncate(int file, std::uint64_t length) {
  int r;
  do {
    r = ::ftruncate(file, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool PosixFileSystem::sync(int file) {
  int r;
  do {
    r = ::fdatasync(file);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool PosixFileSystem::sync_all(std::span<const int> files) {
  if (files.size() < 2) return files.empty() || sync(files[0]);
  // Side by side: the disk's flush latency is paid once, not once a file.
  std::vector<char> synced(files.size(), 0);
  std::vector<int> errors(files.size(), 0);
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < files.size(); ++i) {
    helpers.emplace_back([&, i] {
      synced[i] = sync(files[i]) ? 1 : 0;
      errors[i] = errno;
    });
  }
  synced[0] = sync(files[0]) ? 1 : 0;
  errors[0] = errno;
  for (std::thread& t : helpers) t.join();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (synced[i] == 0) {
      errno = errors[i];
      return false;
    }
  }
  return true;
}

bool PosixFileSystem::close(int file) {
  // Never retried: the handle is released even when close reports EINTR.
  return ::close(file) == 0;
}

bool PosixFileSystem::rename(const char* from, const char* to) {
  return std::rename(from, to) == 0;
}

bool PosixFileSystem::lock(int file) {
  int r;
  do {
    r = ::flock(file, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool PosixFileSystem::wait_lock(int file, LockMode mode) {
  int r;
  do {
    r = ::flock(file, mode == LockMode::shared ? LOCK_SH : LOCK_EX);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

namespace {

bool byte_lock(int file, std::uint64_t offset, std::uint64_t length, short type, bool wait) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  int r;
  do {
    r = ::fcntl(file, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

}  // namespace

bool PosixFileSystem::lock_bytes(int file, std::uint64_t offset, std::uint64_t length,
                                 LockMode mode, bool wait) {
  return byte_lock(file, offset, length, mode == LockMode::shared ? F_RDLCK : F_WRLCK, wait);
}

bool PosixFileSystem::unlock_bytes(int file, std::uint64_t offset, std::uint64_t length) {
  return byte_lock(file, offset, length, F_UNLCK, false);
}

std::int64_t PosixFileSystem::locked_byte(int file, std::uint64_t offset, std::uint64_t length) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  if (::fcntl(file, F_OFD_GETLK, &range) != 0) return -2;
  return range.l_type == F_UNLCK ? -1 : static_cast<std::int64_t>(range.l_start);
}

PosixFileSystem& posix_file_system() {
  static PosixFileSystem real;
  return real;
}

}  // namespace kastero
