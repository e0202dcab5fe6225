#include "files/data_lock.hpp"

#include "files/file_system.hpp"

namespace kastero {

namespace {

// A handle on the folder's lock file holding the lock, or what open said.
int open_locked(const Folder& folder, OpenMode open_mode, LockMode lock_mode) {
  FileSystem& fs = folder.fs();
  int handle = fs.open(folder.path(data_lock_file_name).c_str(), open_mode);
  if (handle < 0) return handle;
  if (fs.wait_lock(handle, lock_mode)) return handle;
  (void)fs.close(handle);
  return open_failed;
}

// Exclusive locks this thread holds now: a reader inside its own save has the
// files to itself already, and a shared lock of its own would wait for it.
thread_local int exclusive_holds = 0;

}  // namespace

// Append creates the file without ever cutting it; nothing is written.
DataLock::DataLock(const Folder& folder)
    : fs_(folder.fs()), handle_(open_locked(folder, OpenMode::append, LockMode::exclusive)) {
  if (handle_ >= 0) ++exclusive_holds;
}

DataLock::~DataLock() {
  if (handle_ < 0) return;
  --exclusive_holds;
  (void)fs_.close(handle_);
}

SharedDataLock::SharedDataLock(const Folder& folder)
    : fs_(folder.fs()),
      inside_save_(exclusive_holds > 0),
      handle_(inside_save_ ? open_failed : open_locked(folder, OpenMode::read, LockMode::shared)) {
  missing_ = handle_ == no_such_file;
}

SharedDataLock::~SharedDataLock() {
  if (handle_ >= 0) (void)fs_.close(handle_);
}

}  // namespace kastero
