#pragma once
// A folder held in memory, for tests and fuzzers: thousands of runs a
// second with no disk in the way. One folder, names without slashes, and
// "." for the folder itself, as Folder(fs, "") opens them. It behaves as the
// POSIX seam does (open handles keep a renamed or cut file), except that a
// read may be told to deliver fewer bytes than asked, as a pipe or a slow
// disk may.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_system.hpp"

namespace kastero {

class MemoryFileSystem final : public FileSystem {
 public:
  using Bytes = std::vector<unsigned char>;

  // At most this many bytes per read; 0 for no limit.
  void set_read_limit(std::size_t bytes) { read_limit_ = bytes; }

  void put(const std::string& name, const Bytes& bytes);
  // The file's bytes, or nothing when it does not exist.
  std::optional<Bytes> get(const std::string& name) const;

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
  // One process, so every lock is granted at once.
  bool wait_lock(int file, LockMode mode) override;

  // Handles not yet closed; every file operation closes what it opened.
  std::size_t open_handles() const { return handles_.size(); }

 private:
  struct Handle {
    std::shared_ptr<Bytes> data;  // null for the folder
    OpenMode mode;
    std::uint64_t position = 0;
  };
  Handle* handle(int file);

  std::map<std::string, std::shared_ptr<Bytes>> files_;
  std::map<int, Handle> handles_;
  int next_handle_ = 3;
  std::size_t read_limit_ = 0;
};

}  // namespace kastero
