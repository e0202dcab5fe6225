/*
 * Keeps files as shared byte buffers under their names, and open files as numbered handles that
 * share those buffers and have their own mode and position. Opening makes a handle, the other file
 * calls look it up, and closing drops it. Because a handle shares the buffer and not the name, it
 * still reaches its bytes after the name is moved or replaced.
 */
#include "support/memory_file_system.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kastero {

namespace {
// 16 MiB, or 16777216 bytes, the limit for both writes and truncation.
constexpr std::uint64_t max_file_size = std::uint64_t{1} << 24;
}  // namespace

void MemoryFileSystem::put(const std::string& name, const Bytes& bytes) {
  // A new buffer takes the name, so handles already open keep the old contents.
  files_[name] = std::make_shared<Bytes>(bytes);
}

std::optional<MemoryFileSystem::Bytes> MemoryFileSystem::get(const std::string& name) const {
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  return *it->second;
}

MemoryFileSystem::Handle* MemoryFileSystem::handle(int file) {
  auto it = handles_.find(file);
  if (it == handles_.end()) {
    errno = EBADF;
    return nullptr;
  }
  return &it->second;
}

int MemoryFileSystem::open(const char* name, OpenMode mode) {
  if (mode == OpenMode::directory) {
    if (std::strcmp(name, ".") != 0) return no_such_file;
    // A folder handle has no data: reads, writes, seeks and sizes refuse it, while sync and the
    // locks accept it.
    handles_[next_handle_] = Handle{nullptr, mode};
    return next_handle_++;
  }
  auto it = files_.find(name);
  if (it == files_.end()) {
    // Reading and updating need an existing file; the remaining modes create an empty one.
    if (mode == OpenMode::read || mode == OpenMode::update) {
      errno = ENOENT;
      return no_such_file;
    }
    it = files_.emplace(name, std::make_shared<Bytes>()).first;
  }
  // The shared buffer itself is cleared, so other handles on this file see it cut too.
  if (mode == OpenMode::rewrite) it->second->clear();
  handles_[next_handle_] = Handle{it->second, mode};
  return next_handle_++;
}

std::ptrdiff_t MemoryFileSystem::read(int file, void* buffer, std::size_t size) {
  Handle* h = handle(file);
  if (h == nullptr) return -1;
  if (h->data == nullptr || h->mode != OpenMode::read) {
    errno = EBADF;
    return -1;
  }
  const Bytes& data = *h->data;
  if (h->position >= data.size()) return 0;
  // At position 8 of a 10-byte file, a request for 4 gives 2 bytes, or 1 under a read limit of 1.
  std::size_t n = std::min<std::size_t>(size, data.size() - h->position);
  if (read_limit_ > 0) n = std::min(n, read_limit_);
  std::memcpy(buffer, data.data() + h->position, n);
  h->position += n;
  return static_cast<std::ptrdiff_t>(n);
}

bool MemoryFileSystem::write(int file, const void* data, std::size_t size) {
  Handle* h = handle(file);
  if (h == nullptr) return false;
  if (h->data == nullptr || h->mode == OpenMode::read) {
    errno = EBADF;
    return false;
  }
  Bytes& bytes = *h->data;
  // Appending moves to the current end at each write, whatever an earlier seek asked for.
  if (h->mode == OpenMode::append) h->position = bytes.size();
  // A write far past the end would be a sparse file on disk; here it is a
  // full disk rather than an allocation the size of the offset.
  if (h->position > max_file_size || size > max_file_size - h->position) {
    // The position is tested first, so the subtraction in the second test cannot wrap below zero.
    errno = ENOSPC;
    return false;
  }
  // A write beyond the end fills the gap with zeros; one within the file leaves its length alone.
  if (bytes.size() < h->position + size) bytes.resize(h->position + size);
  if (size > 0) std::memcpy(bytes.data() + h->position, data, size);
  h->position += size;
  return true;
}

bool MemoryFileSystem::seek(int file, std::uint64_t offset) {
  Handle* h = handle(file);
  if (h == nullptr || h->data == nullptr) return false;
  // Any offset is accepted here; past the end, a read gives 0 bytes and a write applies the size
  // limit.
  h->position = offset;
  return true;
}

std::int64_t MemoryFileSystem::size(int file) {
  Handle* h = handle(file);
  if (h == nullptr || h->data == nullptr) return -1;
  return static_cast<std::int64_t>(h->data->size());
}

bool MemoryFileSystem::truncate(int file, std::uint64_t length) {
  Handle* h = handle(file);
  if (h == nullptr || h->data == nullptr || h->mode == OpenMode::read) return false;
  if (length > max_file_size) {
    errno = EFBIG;
    return false;
  }
  // Growing adds zeros. Handle positions stay put, even beyond a new, shorter end.
  h->data->resize(length);
  return true;
}

bool MemoryFileSystem::sync(int file) {
  return handle(file) != nullptr;
}

bool MemoryFileSystem::close(int file) {
  if (handle(file) == nullptr) return false;
  handles_.erase(file);
  return true;
}

bool MemoryFileSystem::rename(const char* from, const char* to) {
  auto it = files_.find(from);
  if (it == files_.end()) {
    errno = ENOENT;
    return false;
  }
  // The buffer is held before its entry is erased, so even renaming a file to its own name keeps
  // the contents. An existing target is replaced, but its open handles keep the old bytes.
  std::shared_ptr<Bytes> data = it->second;
  files_.erase(it);
  files_[to] = std::move(data);
  return true;
}

bool MemoryFileSystem::lock(int file) {
  return handle(file) != nullptr;
}

bool MemoryFileSystem::wait_lock(int file, LockMode) {
  return handle(file) != nullptr;
}

}  // namespace kastero
