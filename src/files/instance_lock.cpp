#include "files/instance_lock.hpp"

#include <cerrno>

#include "files/file_system.hpp"

namespace kastero {

bool lock_working_directory() {
  FileSystem& fs = file_system();
  // Kept open on purpose: the lock lasts as long as the handle.
  static int folder = open_failed;
  if (folder >= 0) return true;
  int handle = fs.open(".", OpenMode::directory);
  if (handle < 0) return true;
  if (fs.lock(handle)) {
    folder = handle;
    return true;
  }
  bool held_elsewhere = errno == EWOULDBLOCK;
  (void)fs.close(handle);
  return !held_elsewhere;
}

}  // namespace kastero
