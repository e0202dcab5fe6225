#include "file_copy.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "files/open_file.hpp"

namespace kastero::back_office {

namespace {

constexpr std::size_t block_bytes = std::size_t{1} << 20;

std::string failure(const char* what, const std::string& path) {
  return std::string("cannot ") + what + " " + path + ": " + std::strerror(errno);
}

// Fills the buffer as far as the file goes: the count, or -1 on an error.
std::ptrdiff_t read_block(int handle, unsigned char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    std::ptrdiff_t n = file_system().read(handle, buffer + filled, size - filled);
    if (n < 0) return -1;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(filled);
}

}  // namespace

Problem copy_file(const std::string& from, const std::string& to, std::uint64_t& copied) {
  copied = 0;
  OpenFile in(from.c_str(), OpenMode::read);
  if (in.missing()) return from + " does not exist";
  if (!in.ok()) return failure("open", from);
  OpenFile out(to.c_str(), OpenMode::rewrite);
  if (!out.ok()) return failure("create", to);
  auto block = std::make_unique<unsigned char[]>(block_bytes);
  for (;;) {
    std::ptrdiff_t n = read_block(in.handle(), block.get(), block_bytes);
    if (n < 0) return failure("read", from);
    if (n == 0) break;
    if (!file_system().write(out.handle(), block.get(), static_cast<std::size_t>(n)))
      return failure("write", to);
    copied += static_cast<std::uint64_t>(n);
  }
  if (!out.close()) return failure("close", to);
  return std::nullopt;
}

Problem read_whole_file(const std::string& from, std::vector<unsigned char>& into, bool& missing) {
  into.clear();
  OpenFile in(from.c_str(), OpenMode::read);
  missing = in.missing();
  if (missing) return std::nullopt;
  if (!in.ok()) return failure("open", from);
  const std::int64_t length = file_system().size(in.handle());
  if (length < 0) return failure("read", from);
  into.resize(static_cast<std::size_t>(length));
  const Filled got = read_until_full(in.handle(), into.data(), into.size());
  if (got.failed) return failure("read", from);
  into.resize(got.bytes);  // no more than the file holds
  return std::nullopt;
}

Problem write_whole_file(const std::string& to, const std::vector<unsigned char>& bytes) {
  OpenFile out(to.c_str(), OpenMode::rewrite);
  if (!out.ok()) return failure("create", to);
  for (std::size_t at = 0; at < bytes.size(); at += block_bytes) {
    const std::size_t n = std::min(block_bytes, bytes.size() - at);
    if (!file_system().write(out.handle(), bytes.data() + at, n)) return failure("write", to);
  }
  if (!out.close()) return failure("close", to);
  return std::nullopt;
}

Problem compare_file(const std::string& copy, const std::vector<unsigned char>& bytes) {
  OpenFile file(copy.c_str(), OpenMode::read);
  if (!file.ok()) return failure("open", copy);
  auto block = std::make_unique<unsigned char[]>(block_bytes);
  std::size_t at = 0;
  for (;;) {
    const std::ptrdiff_t n = read_block(file.handle(), block.get(), block_bytes);
    if (n < 0) return failure("read back", copy);
    const auto got = static_cast<std::size_t>(n);
    if (got > bytes.size() - at ||
        (got > 0 && std::memcmp(block.get(), bytes.data() + at, got) != 0))
      return copy + " read back differs from what was written";
    at += got;
    if (got < block_bytes) break;
  }
  if (at != bytes.size()) return copy + " read back differs from what was written";
  return std::nullopt;
}

Problem compare_files(const std::string& original, const std::string& copy) {
  OpenFile a(original.c_str(), OpenMode::read);
  if (!a.ok()) return failure("open", original);
  OpenFile b(copy.c_str(), OpenMode::read);
  if (!b.ok()) return failure("open", copy);
  auto block_a = std::make_unique<unsigned char[]>(block_bytes);
  auto block_b = std::make_unique<unsigned char[]>(block_bytes);
  for (;;) {
    std::ptrdiff_t na = read_block(a.handle(), block_a.get(), block_bytes);
    if (na < 0) return failure("read", original);
    std::ptrdiff_t nb = read_block(b.handle(), block_b.get(), block_bytes);
    if (nb < 0) return failure("read back", copy);
    if (na != nb || std::memcmp(block_a.get(), block_b.get(), static_cast<std::size_t>(na)) != 0)
      return copy + " read back differs from " + original;
    if (na == 0) return std::nullopt;
  }
}

Problem sync_file(const std::string& path) {
  OpenFile file(path.c_str(), OpenMode::read);
  if (!file.ok() || !file_system().sync(file.handle())) return failure("put on disk", path);
  return std::nullopt;
}

Problem sync_folder(const std::string& path) {
  OpenFile folder(path.c_str(), OpenMode::directory);
  if (!folder.ok() || !file_system().sync(folder.handle())) return failure("put on disk", path);
  return std::nullopt;
}

Problem make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0770) != 0) {
    if (errno == EEXIST) return std::nullopt;
    return failure("make the folder", path);
  }
  std::filesystem::path made(path);
  if (!made.has_filename()) made = made.parent_path();  // "a/b/"
  const std::string parent = made.parent_path().string();
  return sync_folder(parent.empty() ? "." : parent);
}

Problem rename_file(const std::string& from, const std::string& to) {
  if (!file_system().rename(from.c_str(), to.c_str())) return failure("rename", from);
  return std::nullopt;
}

}  // namespace kastero::back_office
