#pragma once
// The data lock: the counter holds it exclusive while a screen changes the
// data files, from its first write to its last; a reader holds it shared
// while it reads both files, so that it sees them as one consistent pair and
// waits for one save at most. It is a lock on its own file in the folder,
// apart from the lock that keeps a second counter out, and the file is never
// deleted.

#include "files/folder.hpp"

namespace kastero {

// A saving counter's side: the only one that writes the data files. Creates
// the lock file when it is missing and waits for the saves and reads under
// way; held() tells whether it got the lock (no save goes on without it).
class DataLock {
 public:
  explicit DataLock(const Folder& folder);
  ~DataLock();
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

  bool held() const { return handle_ >= 0; }

 private:
  FileSystem& fs_;
  int handle_;
};

// A reader's side. Waits for a save under way; never creates the lock file,
// so a folder that has none (no counter has saved there since it came with
// the lock) is read without it: missing() tells. Inside its own thread's
// save it takes nothing: the save keeps everyone else out already.
class SharedDataLock {
 public:
  explicit SharedDataLock(const Folder& folder);
  ~SharedDataLock();
  SharedDataLock(const SharedDataLock&) = delete;
  SharedDataLock& operator=(const SharedDataLock&) = delete;

  bool held() const { return handle_ >= 0 || inside_save_; }
  bool missing() const { return missing_; }

 private:
  FileSystem& fs_;
  bool inside_save_;
  int handle_;
  bool missing_ = false;
};

}  // namespace kastero
