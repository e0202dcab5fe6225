#pragma once
// The file seam: every access to the file system goes through a FileSystem
// handed in with the folder (files/folder.hpp), so that a test can put a
// faulty one in its place. The shape is that of the POSIX calls underneath,
// and no more.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kastero {

enum class OpenMode {
  read,       // an existing file, from its first byte
  append,     // created if missing; every write lands at the end
  update,     // an existing file, written where seek puts it; never cut
  rewrite,    // created if missing, cut to length 0 if not
  directory,  // a directory, for sync and lock only
};

// Results of open besides a handle (>= 0).
inline constexpr int open_failed = -1;
inline constexpr int no_such_file = -2;
// The name is there but is no plain file of its own (a link, a FIFO, a
// device, a socket, a folder, or a second name of a file outside): it is
// never opened.
inline constexpr int not_a_plain_file = -3;

enum class LockMode {
  exclusive,  // alone
  shared,     // beside other shared holders
};

enum class LockTry { taken, busy, failed };

// On failure every operation leaves errno telling why.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int open(const char* name, OpenMode mode) = 0;
  // Up to size bytes from the position: their count, 0 at the end, -1 on an error.
  virtual std::ptrdiff_t read(int file, void* buffer, std::size_t size) = 0;
  // All size bytes, or false.
  [[nodiscard]] virtual bool write(int file, const void* data, std::size_t size) = 0;
  [[nodiscard]] virtual bool seek(int file, std::uint64_t offset) = 0;
  // The length in bytes, -1 on an error.
  virtual std::int64_t size(int file) = 0;
  [[nodiscard]] virtual bool truncate(int file, std::uint64_t length) = 0;
  // Data and length on stable storage.
  [[nodiscard]] virtual bool sync(int file) = 0;
  // Every file's data and length on stable storage; a file system that
  // can flush them side by side overrides it.
  [[nodiscard]] virtual bool sync_all(std::span<const int> files) {
    for (const int file : files) {
      if (!sync(file)) return false;
    }
    return true;
  }
  // The handle is gone afterwards even when this reports an error.
  [[nodiscard]] virtual bool close(int file) = 0;
  // Replaces `to` in one step.
  [[nodiscard]] virtual bool rename(const char* from, const char* to) = 0;
  // Exclusive and without waiting; held until the handle is closed.
  [[nodiscard]] virtual bool lock(int file) = 0;
  // Waits until granted; held until the handle is closed. A file system
  // that does not override it has no such locks.
  [[nodiscard]] virtual bool wait_lock(int /*file*/, LockMode /*mode*/) {
    errno = ENOSYS;
    return false;
  }
  // Without waiting: taken, held by someone else, or an error. A file
  // system that does not override it takes its locks by waiting.
  virtual LockTry try_lock(int file, LockMode mode) {
    return wait_lock(file, mode) ? LockTry::taken : LockTry::failed;
  }
  // Locks on byte ranges of a file, apart from the lock above: held by the
  // handle until unlocked or closed, and let go by the system when the
  // process dies. A file system that does not override them has none.
  virtual bool has_byte_locks() const { return false; }
  [[nodiscard]] virtual bool lock_bytes(int /*file*/, std::uint64_t /*offset*/,
                                        std::uint64_t /*length*/, LockMode /*mode*/,
                                        bool /*wait*/) {
    errno = ENOSYS;
    return false;
  }
  virtual bool unlock_bytes(int /*file*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) {
    errno = ENOSYS;
    return false;
  }
  // A byte of the range that another handle holds locked: its offset; -1
  // when none is, -2 on an error.
  virtual std::int64_t locked_byte(int /*file*/, std::uint64_t /*offset*/,
                                   std::uint64_t /*length*/) {
    errno = ENOSYS;
    return -2;
  }
};

// A file system that refuses a name as no plain file notes it here, and
// whoever tells the operator why a save failed takes it: the last one this
// thread's calls refused, empty when none since it was last taken.
void refuse_file(const char* name);
std::string take_refused_file();

// Reads until size bytes are in, the file ends or a read fails: the bytes
// read (short only at the end or on an error) and whether one failed.
struct Filled {
  std::size_t bytes = 0;
  bool failed = false;
};
Filled read_until_full(FileSystem& fs, int file, void* buffer, std::size_t size);
// All size bytes, or false (an error, or the file ended first).
inline bool read_exactly(FileSystem& fs, int file, void* buffer, std::size_t size) {
  const Filled got = read_until_full(fs, file, buffer, size);
  return !got.failed && got.bytes == size;
}

}  // namespace kastero
