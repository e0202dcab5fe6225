#include "files/posix_file_system.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <thread>
#include <vector>

namespace kastero {

// Offsets and lengths past 2 GiB must reach the kernel whole; a 32-bit
// off_t would cut them without a word.
static_assert(sizeof(off_t) >= 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace {

// Every name in a book's folder is opened as a plain file of the folder's
// own: a link there (made by anyone who may write the folder) is never
// followed, and a FIFO or a device is never waited on in open(), nor read
// or written. O_NONBLOCK lasts only until the file is known to be plain.
constexpr int guarded = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int open_retrying(const char* name, int flags) {
  int fd;
  do {
    // Never more than the counter's group: 0660 as the umask leaves it.
    fd = ::open(name, flags, 0660);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// What an open that failed found at the name.
int failed_open(const char* name) {
  const int error = errno;
  if (error == ENOENT) return no_such_file;
  struct stat st;
  if (::lstat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
    refuse_file(name);
    return not_a_plain_file;
  }
  errno = error;
  return open_failed;
}

// The handle once it is known to be a plain file with no other name (a
// hard link would be written through to wherever its other name is), and
// back to blocking reads and writes.
int plain_file(int fd, const char* name, int flags, bool writes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return open_failed;
  }
  if (!S_ISREG(st.st_mode) || (writes && st.st_nlink > 1)) {
    ::close(fd);
    refuse_file(name);
    return not_a_plain_file;
  }
  // The status flags it was opened with, O_APPEND among them, but O_NONBLOCK.
  if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return open_failed;
  }
  return fd;
}

// A file that is there already, or nothing when it is not.
int open_existing(const char* name, int flags, bool writes, bool& missing) {
  const int fd = open_retrying(name, flags | guarded);
  missing = fd < 0 && errno == ENOENT;
  if (fd < 0) return failed_open(name);
  return plain_file(fd, name, flags, writes);
}

// A file made anew: O_EXCL never goes through a name that is there, a
// dangling link included.
int create(const char* name, int flags, bool& taken) {
  const int fd = open_retrying(name, flags | O_CREAT | O_EXCL | guarded);
  taken = fd < 0 && errno == EEXIST;
  if (fd < 0) return failed_open(name);
  return plain_file(fd, name, flags, true);
}

// Whoever may write the folder may put a name in place between two calls:
// a few rounds, then it is given up.
constexpr int rounds = 4;

// Opened where it is, or made when missing.
int open_or_create(const char* name, int flags) {
  for (int round = 0; round < rounds; ++round) {
    bool missing = false;
    const int fd = open_existing(name, flags, true, missing);
    if (!missing) return fd;
    bool taken = false;
    const int made = create(name, flags, taken);
    if (!taken) return made;
  }
  errno = EAGAIN;
  return open_failed;
}

// Made anew, empty: a plain file of the name is taken away first, never cut
// through its name; anything else there is refused.
int make_anew(const char* name) {
  for (int round = 0; round < rounds; ++round) {
    bool taken = false;
    const int made = create(name, O_WRONLY, taken);
    if (!taken) return made;
    struct stat st;
    if (::lstat(name, &st) != 0) {
      if (errno == ENOENT) continue;
      return open_failed;
    }
    if (!S_ISREG(st.st_mode)) {
      refuse_file(name);
      return not_a_plain_file;
    }
    if (::unlink(name) != 0 && errno != ENOENT) return open_failed;
  }
  errno = EAGAIN;
  return open_failed;
}

}  // namespace

int PosixFileSystem::open(const char* name, OpenMode mode) {
  bool missing = false;
  switch (mode) {
    case OpenMode::read:
      return open_existing(name, O_RDONLY, false, missing);
    case OpenMode::update:
      return open_existing(name, O_WRONLY, true, missing);
    case OpenMode::append:
      return open_or_create(name, O_WRONLY | O_APPEND);
    case OpenMode::rewrite:
      return make_anew(name);
    case OpenMode::directory:
      break;
  }
  // The book's folder itself is the one the operator named, a link or not.
  const int fd = open_retrying(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// Only a plain file is put in place: a link put where the new file was
// would become the data file itself. Nor is a name replaced that is not a
// plain file: it is told, not taken away.
bool PosixFileSystem::rename(const char* from, const char* to) {
  for (const char* name : {from, to}) {
    struct stat st;
    if (::lstat(name, &st) != 0) {
      if (name == to && errno == ENOENT) continue;
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      refuse_file(name);
      return false;
    }
  }
  return ::rename(from, to) == 0;
}

bool PosixFileSystem::lock(int file) {
  int r;
  do {
    r = ::flock(file, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

LockTry PosixFileSystem::try_lock(int file, LockMode mode) {
  int r;
  do {
    r = ::flock(file, (mode == LockMode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return LockTry::taken;
  return errno == EWOULDBLOCK ? LockTry::busy : LockTry::failed;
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
