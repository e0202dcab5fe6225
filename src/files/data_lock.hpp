#pragma once
// The data lock: the counter holds it exclusive while a screen changes the
// data files, from its first write to its last; a reader holds it shared
// while it reads both files, so that it sees them as one consistent pair and
// waits for one save at most. It is a lock on its own file in the folder,
// apart from the lock that keeps a second counter out, and the file is never
// deleted.

#include <chrono>
#include <cstdint>
#include <functional>

#include "files/folder.hpp"

namespace kastero {

// While the lock is held by someone else (another counter's save, or
// anyone who took it on the file), the wait is asked about, about ten
// times a second, with how long it has lasted so far: false gives it up,
// and the lock is not held then. Bound for this thread for as long as the
// object lives; without one the wait lasts until the lock is granted.
class LockPatience {
 public:
  using Ask = std::function<bool(std::chrono::milliseconds waited)>;
  using Done = std::function<void()>;
  // `done` is called once a wait that was asked about is over.
  LockPatience(Ask ask, Done done);
  ~LockPatience();
  LockPatience(const LockPatience&) = delete;
  LockPatience& operator=(const LockPatience&) = delete;

 private:
  friend class LockWait;
  friend class Turn;
  Ask ask_;
  Done done_;
  LockPatience* outer_;
};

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

// A saving counter's place in the queue for the data lock: taken before
// it, so that counters get the lock in the order they asked for it, and
// let go after it. A ticket is the length of KASTERO.TRN, taken under a
// short lock on its byte 0, each counter appending one byte; the ticket's
// own byte further on is held for as long as the counter is in the queue,
// and a counter waits on its predecessor's. The system lets go the locks
// of a process that dies, so one that dies waiting or saving holds no one
// up. Tickets go round every `turns` counters; on a file system without
// byte locks, or when anything fails, there are no turns, and the data
// lock alone keeps the saves apart.
class Turn {
 public:
  explicit Turn(const Folder& folder);
  ~Turn();
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  static constexpr std::uint64_t turns = 4096;

 private:
  FileSystem& fs_;
  int handle_ = open_failed;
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
  // The wait for a save under way was given up: the read is not made.
  bool given_up() const { return given_up_; }

 private:
  FileSystem& fs_;
  bool inside_save_;
  int handle_;
  bool missing_ = false;
  bool given_up_ = false;
};

}  // namespace kastero
