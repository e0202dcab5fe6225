#include "files/data_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "files/file_system.hpp"

namespace kastero {

namespace {

thread_local LockPatience* bound_patience = nullptr;

// What open_locked gives back when the wait was given up.
constexpr int wait_given_up = -100;

}  // namespace

LockPatience::LockPatience(Ask ask, Done done)
    : ask_(std::move(ask)), done_(std::move(done)), outer_(bound_patience) {
  bound_patience = this;
}

LockPatience::~LockPatience() {
  bound_patience = outer_;
}

// One wait for a lock held elsewhere: tried again after a pause that grows
// from a tenth of a millisecond (another counter's save is over in a few,
// and the next one in line should not sleep past it) to ten milliseconds,
// and the patience asked every tenth of a second.
class LockWait {
 public:
  LockWait() : patience_(bound_patience) {}
  ~LockWait() {
    if (asked_ && patience_->done_) patience_->done_();
  }
  LockWait(const LockWait&) = delete;
  LockWait& operator=(const LockWait&) = delete;

  // False once the wait is given up.
  bool pause() {
    std::this_thread::sleep_for(pause_);
    pause_ = std::min<std::chrono::microseconds>(pause_ * 2, longest_pause);
    const auto now = std::chrono::steady_clock::now();
    if (patience_ == nullptr || !patience_->ask_ || now - last_asked_ < ask_every) return true;
    last_asked_ = now;
    asked_ = true;
    return patience_->ask_(std::chrono::duration_cast<std::chrono::milliseconds>(now - began_));
  }

 private:
  static constexpr std::chrono::milliseconds ask_every{100};
  static constexpr std::chrono::milliseconds longest_pause{10};
  LockPatience* patience_;
  const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_asked_ = began_;
  std::chrono::microseconds pause_{100};
  bool asked_ = false;
};

namespace {

// A handle on the folder's lock file holding the lock, or what open said.
// The lock is never waited for inside the kernel, where nothing could give
// the wait up.
int open_locked(const Folder& folder, OpenMode open_mode, LockMode lock_mode) {
  FileSystem& fs = folder.fs();
  int handle = fs.open(folder.path(data_lock_file_name).c_str(), open_mode);
  if (handle < 0) return handle;
  LockWait wait;
  for (;;) {
    switch (fs.try_lock(handle, lock_mode)) {
      case LockTry::taken:
        return handle;
      case LockTry::failed:
        break;
      case LockTry::busy:
        if (wait.pause()) continue;
        (void)fs.close(handle);
        return wait_given_up;
    }
    const int error = errno;
    (void)fs.close(handle);
    errno = error;
    return open_failed;
  }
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
  given_up_ = handle_ == wait_given_up;
}

SharedDataLock::~SharedDataLock() {
  if (handle_ >= 0) (void)fs_.close(handle_);
}

}  // namespace kastero
