#pragma once
// The base of every file-system double: each call goes to the inner file
// system unless the double overrides it, so a double states only what it
// does differently, and none forgets a call (the data lock included).

#include "files/file_system.hpp"
#include "files/posix_file_system.hpp"

namespace kastero {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner = posix_file_system()) : inner_(&inner) {}

  int open(const char* name, OpenMode mode) override { return inner_->open(name, mode); }
  std::ptrdiff_t read(int file, void* buffer, std::size_t size) override {
    return inner_->read(file, buffer, size);
  }
  bool write(int file, const void* data, std::size_t size) override {
    return inner_->write(file, data, size);
  }
  bool seek(int file, std::uint64_t offset) override { return inner_->seek(file, offset); }
  std::int64_t size(int file) override { return inner_->size(file); }
  bool truncate(int file, std::uint64_t length) override { return inner_->truncate(file, length); }
  bool sync(int file) override { return inner_->sync(file); }
  bool close(int file) override { return inner_->close(file); }
  bool rename(const char* from, const char* to) override { return inner_->rename(from, to); }
  bool lock(int file) override { return inner_->lock(file); }
  bool wait_lock(int file, LockMode mode) override { return inner_->wait_lock(file, mode); }

 protected:
  FileSystem& inner() { return *inner_; }

 private:
  FileSystem* inner_;
};

}  // namespace kastero
