/*
 * Puts a counter in front of each operation of an inner file system and makes the armed one fail
 * or end the process. Every override asks faulty() first and reaches the inner system normally
 * only when that says no; a failing write or close still does part of its work there.
 */
#include "support/faulty_file_system.hpp"

#include <unistd.h>

#include <string_view>

namespace kastero {

void FaultyFileSystem::reset() {
  count_ = 0;
  fault_at_ = 0;
  stop_ = false;
  sticky_ = false;
  hit_.clear();
}

// Arming does not restart the count, so n is measured from construction or the last reset, not
// from this call.
void FaultyFileSystem::fail_at(long n, int error, bool sticky) {
  fault_at_ = n;
  stop_ = false;
  sticky_ = sticky;
  error_ = error;
}

void FaultyFileSystem::stop_at(long n) {
  fault_at_ = n;
  stop_ = true;
  sticky_ = false;
}

bool FaultyFileSystem::faulty(const char* what, const char* name) {
  ++count_;
  // Zero means disarmed. With a fault at 3, operations 1 and 2 pass, 3 fails, and 4 passes again
  // unless sticky is set.
  if (fault_at_ == 0 || count_ < fault_at_ || (count_ > fault_at_ && !sticky_)) return false;
  if (stop_) _exit(stop_status);
  // A sticky fault comes here repeatedly, but the first operation hit is the one to report.
  if (hit_.empty()) {
    hit_ = what;
    if (name != nullptr) {
      const std::string_view path = name;
      hit_ += " ";
      // Without a slash the search gives npos, and adding 1 wraps to 0, so the whole name is kept.
      hit_ += path.substr(path.find_last_of('/') + 1);
    }
  }
  errno = error_;
  return true;
}

int FaultyFileSystem::open(const char* name, OpenMode mode) {
  if (faulty("open", name)) return open_failed;
  return inner().open(name, mode);
}

std::ptrdiff_t FaultyFileSystem::read(int file, void* buffer, std::size_t size) {
  if (faulty("read")) return -1;
  return inner().read(file, buffer, size);
}

bool FaultyFileSystem::write(int file, const void* data, std::size_t size) {
  if (faulty("write")) {
    // The half write may change errno, so the armed error is saved before it and put back after.
    // Of 101 bytes, 50 are written.
    int error = errno;
    (void)inner().write(file, data, size / 2);
    errno = error;
    return false;
  }
  return inner().write(file, data, size);
}

bool FaultyFileSystem::seek(int file, std::uint64_t offset) {
  if (faulty("seek")) return false;
  return inner().seek(file, offset);
}

std::int64_t FaultyFileSystem::size(int file) {
  if (faulty("size")) return -1;
  return inner().size(file);
}

bool FaultyFileSystem::truncate(int file, std::uint64_t length) {
  if (faulty("truncate")) return false;
  return inner().truncate(file, length);
}

bool FaultyFileSystem::sync(int file) {
  if (faulty("sync")) return false;
  return inner().sync(file);
}

bool FaultyFileSystem::close(int file) {
  if (faulty("close")) {
    // As with POSIX close, the handle is gone all the same.
    int error = errno;
    (void)inner().close(file);
    errno = error;
    return false;
  }
  return inner().close(file);
}

bool FaultyFileSystem::rename(const char* from, const char* to) {
  if (faulty("rename", from)) return false;
  return inner().rename(from, to);
}

bool FaultyFileSystem::lock(int file) {
  if (faulty("lock")) return false;
  return inner().lock(file);
}

bool FaultyFileSystem::wait_lock(int file, LockMode mode) {
  if (faulty("wait_lock")) return false;
  return inner().wait_lock(file, mode);
}

}  // namespace kastero
