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
  for (;;) {
    const std::int64_t held = earlier_locked_byte(fs_, handle_, first_slot, ticket);
    if (held < 0) return;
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
}

SharedDataLock::~SharedDataLock() {
  if (handle_ >= 0) (void)fs_.close(handle_);
}

}  // namespace kastero
