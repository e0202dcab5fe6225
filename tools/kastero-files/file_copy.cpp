#include "file_copy.hpp"

#include <cerrno>
#include <cstring>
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

Problem rename_file(const std::string& from, const std::string& to) {
  if (!file_system().rename(from.c_str(), to.c_str())) return failure("rename", from);
  return std::nullopt;
}

}  // namespace kastero::back_office
