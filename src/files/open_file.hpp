#pragma once
// One open file of the seam, closed when it goes out of scope, so that no
// early return leaves a handle behind.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_system.hpp"
#include "files/folder.hpp"

namespace kastero {

class OpenFile {
 public:
  OpenFile(FileSystem& fs, const std::string& path, OpenMode mode)
      : fs_(&fs), handle_(fs.open(path.c_str(), mode)) {}
  // A file of the folder, by its name there.
  OpenFile(const Folder& folder, std::string_view name, OpenMode mode)
      : OpenFile(folder.fs(), folder.path(name), mode) {}
  ~OpenFile() {
    if (handle_ >= 0) (void)fs_->close(handle_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool ok() const { return handle_ >= 0; }
  bool missing() const { return handle_ == no_such_file; }
  int handle() const { return handle_; }
  FileSystem& fs() const { return *fs_; }

  // The seam's operations on this file.
  std::int64_t size() const { return fs_->size(handle_); }
  [[nodiscard]] bool seek(std::uint64_t offset) const { return fs_->seek(handle_, offset); }
  Filled read_until_full(void* buffer, std::size_t size) const {
    return kastero::read_until_full(*fs_, handle_, buffer, size);
  }
  [[nodiscard]] bool read_exactly(void* buffer, std::size_t size) const {
    return kastero::read_exactly(*fs_, handle_, buffer, size);
  }
  [[nodiscard]] bool write(const void* data, std::size_t size) const {
    return fs_->write(handle_, data, size);
  }
  [[nodiscard]] bool truncate(std::uint64_t length) const { return fs_->truncate(handle_, length); }
  [[nodiscard]] bool sync() const { return fs_->sync(handle_); }

  // Closes now and says whether the close succeeded.
  bool close() {
    int h = handle_;
    handle_ = open_failed;
    return h >= 0 && fs_->close(h);
  }

 private:
  FileSystem* fs_;
  int handle_;
};

// Whether the folder's file is there; one that is but cannot be opened is.
inline bool file_exists(const Folder& folder, std::string_view name) {
  const OpenFile file(folder, name, OpenMode::read);
  return !file.missing();
}

// A file's length, 0 for one that is not there; nothing when it cannot be
// opened or measured.
inline std::optional<std::uint64_t> length_of(const Folder& folder, std::string_view name) {
  const OpenFile file(folder, name, OpenMode::read);
  if (file.missing()) return 0;
  const std::int64_t length = file.ok() ? file.size() : -1;
  if (length < 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

}  // namespace kastero
