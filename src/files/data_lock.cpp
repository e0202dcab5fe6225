#include "files/data_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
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
  explicit LockWait(std::chrono::microseconds longest = longest_pause)
      : patience_(bound_patience), longest_(longest) {}
  ~LockWait() {
    if (asked_ && patience_->done_) patience_->done_();
  }
  LockWait(const LockWait&) = delete;
  LockWait& operator=(const LockWait&) = delete;

  // False once the wait is given up.
  bool pause() {
    std::this_thread::sleep_for(pause_);
    pause_ = std::min<std::chrono::microseconds>(pause_ * 2, longest_);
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
  std::chrono::microseconds longest_;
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

// A turn comes when the save before it ends, in a millisecond or less: the
// counter next in line should not sleep much past it.
constexpr std::chrono::microseconds longest_turn_pause{500};

// How many tickets before its own a counter looks back at: far more than
// ever wait together.
constexpr std::uint64_t looked_back = 64;
static_assert(looked_back < Turn::turns);

// A byte held of the `looked_back` tickets before `ticket`, round the
// turns; negative for none, or an error.
std::int64_t earlier_locked_byte(FileSystem& fs, int handle, std::uint64_t first_slot,
                                 std::uint64_t ticket) {
  if (ticket >= looked_back)
    return fs.locked_byte(handle, first_slot + ticket - looked_back, looked_back);
  if (ticket > 0) {
    const std::int64_t held = fs.locked_byte(handle, first_slot, ticket);
    if (held != -1) return held;
  }
  const std::uint64_t wrapped = looked_back - ticket;
  return fs.locked_byte(handle, first_slot + Turn::turns - wrapped, wrapped);
}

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

Turn::Turn(const Folder& folder) : fs_(folder.fs()) {
  if (!fs_.has_byte_locks()) return;
  handle_ = fs_.open(folder.path(turns_file_name).c_str(), OpenMode::append);
  if (handle_ < 0) return;
  constexpr std::uint64_t first_slot = 1;
  std::uint64_t ticket = 0;
  bool queued = false;
  if (fs_.lock_bytes(handle_, 0, 1, LockMode::exclusive, true)) {
    std::int64_t length = fs_.size(handle_);
    if (length >= static_cast<std::int64_t>(turns)) length = fs_.truncate(handle_, 0) ? 0 : -1;
    if (length >= 0) {
      ticket = static_cast<std::uint64_t>(length);
      const unsigned char taken = 'T';
      queued = fs_.lock_bytes(handle_, first_slot + ticket, 1, LockMode::exclusive, false) &&
               fs_.write(handle_, &taken, 1);
    }
    (void)fs_.unlock_bytes(handle_, 0, 1);
  }
  if (!queued) return;
  // A counter lets its byte go only once every ticket before it has let
  // go of its own, or when it dies: it is this one's turn when none of the
  // tickets just before it holds its byte.
  // With an operator's patience bound, the wait is one it can give up:
  // tried again after short pauses rather than waited for in the kernel.
  // Given up, the turn is not kept, and the data lock's own wait asks again.
  const bool patient = bound_patience != nullptr && bound_patience->ask_;
  std::optional<LockWait> wait;
  if (patient) wait.emplace(longest_turn_pause);
  for (;;) {
    const std::int64_t held = earlier_locked_byte(fs_, handle_, first_slot, ticket);
    if (held < 0) return;
    if (patient) {
      if (!wait->pause()) return;
      continue;
    }
    if (fs_.lock_bytes(handle_, static_cast<std::uint64_t>(held), 1, LockMode::exclusive, true))
      (void)fs_.unlock_bytes(handle_, static_cast<std::uint64_t>(held), 1);
    else
      return;
  }
}

Turn::~Turn() {
  if (handle_ >= 0) (void)fs_.close(handle_);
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
