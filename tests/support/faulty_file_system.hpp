#pragma once
// A file system for tests and fuzzers: it passes every operation to a real
// one and counts them; the armed one fails with an error (a failing write
// writes its first half, as a full disk does) or ends the process on the
// spot, with nothing flushed, as a crash would.

#include <cerrno>
#include <string>

#include "support/forwarding_file_system.hpp"

namespace kastero {

class FaultyFileSystem final : public ForwardingFileSystem {
 public:
  // Exit status of a process stopped by stop_at.
  static constexpr int stop_status = 86;

  explicit FaultyFileSystem(FileSystem& inner = posix_file_system())
      : ForwardingFileSystem(inner) {}

  // Operations are counted from 1 since construction or the last reset.
  long operations() const { return count_; }
  // Zero the count and disarm.
  void reset();
  // The n-th operation fails with the error; with sticky, every later one too.
  void fail_at(long n, int error = EIO, bool sticky = false);
  // The n-th operation ends the process with stop_status before it is done.
  void stop_at(long n);
  // What the first faulty operation was, e.g. "sync" or "open temp.dat" (a
  // file by its name in its folder); empty if none.
  const std::string& hit() const { return hit_; }

  int open(const char* name, OpenMode mode) override;
  std::ptrdiff_t read(int file, void* buffer, std::size_t size) override;
  bool write(int file, const void* data, std::size_t size) override;
  bool seek(int file, std::uint64_t offset) override;
  std::int64_t size(int file) override;
  bool truncate(int file, std::uint64_t length) override;
  bool sync(int file) override;
  bool close(int file) override;
  bool rename(const char* from, const char* to) override;
  bool lock(int file) override;
  bool wait_lock(int file, LockMode mode) override;

 private:
  // Counts one operation; true when it is to fail (errno is set then).
  bool faulty(const char* what, const char* name = nullptr);

  long count_ = 0;
  long fault_at_ = 0;
  bool stop_ = false;
  bool sticky_ = false;
  int error_ = EIO;
  std::string hit_;
};

}  // namespace kastero
