#pragma once
// The real file system, through POSIX calls.

#include "files/file_system.hpp"

namespace kastero {

class PosixFileSystem final : public FileSystem {
 public:
  int open(const char* name, OpenMode mode) override;
  std::ptrdiff_t read(int file, void* buffer, std::size_t size) override;
  bool write(int file, const void* data, std::size_t size) override;
  bool seek(int file, std::uint64_t offset) override;
  std::int64_t size(int file) override;
  bool truncate(int file, std::uint64_t length) override;
  bool sync(int file) override;
  bool sync_all(std::span<const int> files) override;
  bool close(int file) override;
  bool rename(const char* from, const char* to) override;
  bool lock(int file) override;
  bool wait_lock(int file, LockMode mode) override;
  LockTry try_lock(int file, LockMode mode) override;
  // Open file description locks: a handle's own, so that closing another
  // handle on the same file lets none of them go.
  bool has_byte_locks() const override { return true; }
  bool lock_bytes(int file, std::uint64_t offset, std::uint64_t length, LockMode mode,
                  bool wait) override;
  bool unlock_bytes(int file, std::uint64_t offset, std::uint64_t length) override;
  std::int64_t locked_byte(int file, std::uint64_t offset, std::uint64_t length) override;
};

PosixFileSystem& posix_file_system();

}  // namespace kastero
