/*
 * Copies, reads, writes, compares and renames files in a Folder and puts them on disk, reporting
 * through a Problem that is empty on success. Copying and writing do not sync or compare, so a
 * caller that needs a lasting, checked copy has to call those steps itself. File data moves in
 * blocks of block_bytes, except in read_whole_file, which reads into one buffer of the file's
 * size.
 */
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

// Words the reason from errno, so it has to run before another call can change it.
std::string failure(const char* what, const std::string& path) {
  return std::string("cannot ") + what + " " + path + ": " + std::strerror(errno);
}

// Fills the buffer as far as the file goes: the count, or -1 on an error.
std::ptrdiff_t read_block(const OpenFile& file, unsigned char* buffer, std::size_t size) {
  const Filled got = file.read_until_full(buffer, size);
  if (got.failed) return -1;
  return static_cast<std::ptrdiff_t>(got.bytes);
}

}  // namespace

// A missing source is told before the target is opened, so it leaves the target as it was. copied
// counts the bytes of the blocks written so far, also when a later step fails.
Problem copy_file(const Folder& from_folder, std::string_view from, const Folder& to_folder,
                  std::string_view to, std::uint64_t& copied) {
  copied = 0;
  OpenFile in(from_folder, from, OpenMode::read);
  if (in.missing()) return from_folder.path(from) + " does not exist";
  if (!in.ok()) return failure("open", from_folder.path(from));
  OpenFile out(to_folder, to, OpenMode::rewrite);
  if (!out.ok()) return failure("create", to_folder.path(to));
  auto block = std::make_unique<unsigned char[]>(block_bytes);
  for (;;) {
    std::ptrdiff_t n = read_block(in, block.get(), block_bytes);
    if (n < 0) return failure("read", from_folder.path(from));
    if (n == 0) break;
    if (!out.write(block.get(), static_cast<std::size_t>(n)))
      return failure("write", to_folder.path(to));
    copied += static_cast<std::uint64_t>(n);
  }
  // A write error can show up as late as the close, so its result decides too.
  if (!out.close()) return failure("close", to_folder.path(to));
  return std::nullopt;
}

// A missing file is no Problem here: the result is empty, missing is true and into is empty, so
// the caller has to look at missing.
Problem read_whole_file(const Folder& folder, std::string_view name,
                        std::vector<unsigned char>& into, bool& missing) {
  into.clear();
  OpenFile in(folder, name, OpenMode::read);
  missing = in.missing();
  if (missing) return std::nullopt;
  if (!in.ok()) return failure("open", folder.path(name));
  const std::int64_t length = in.size();
  if (length < 0) return failure("read", folder.path(name));
  into.resize(static_cast<std::size_t>(length));
  // Reads at most the length taken above, so bytes added to the file since then are left out.
  const Filled got = in.read_until_full(into.data(), into.size());
  if (got.failed) return failure("read", folder.path(name));
  into.resize(got.bytes);  // no more than the file holds
  return std::nullopt;
}

Problem write_whole_file(const Folder& folder, std::string_view name,
                         const std::vector<unsigned char>& bytes) {
  OpenFile out(folder, name, OpenMode::rewrite);
  if (!out.ok()) return failure("create", folder.path(name));
  for (std::size_t at = 0; at < bytes.size(); at += block_bytes) {
    const std::size_t n = std::min(block_bytes, bytes.size() - at);
    if (!out.write(bytes.data() + at, n)) return failure("write", folder.path(name));
  }
  if (!out.close()) return failure("close", folder.path(name));
  return std::nullopt;
}

Problem compare_file(const Folder& folder, std::string_view name,
                     const std::vector<unsigned char>& bytes) {
  const std::string copy = folder.path(name);
  OpenFile file(folder, name, OpenMode::read);
  if (!file.ok()) return failure("open", copy);
  auto block = std::make_unique<unsigned char[]>(block_bytes);
  std::size_t at = 0;
  for (;;) {
    const std::ptrdiff_t n = read_block(file, block.get(), block_bytes);
    if (n < 0) return failure("read back", copy);
    const auto got = static_cast<std::size_t>(n);
    // at never passes bytes.size(), so the subtraction cannot wrap; got > 0 keeps memcmp off the
    // null data() an empty vector may give.
    if (got > bytes.size() - at ||
        (got > 0 && std::memcmp(block.get(), bytes.data() + at, got) != 0))
      return copy + " read back differs from what was written";
    at += got;
    if (got < block_bytes) break;
  }
  // Catches a file that is too short: 2.5 MiB against 3 MiB in bytes can match in every block
  // read, yet at ends at 2.5 MiB.
  if (at != bytes.size()) return copy + " read back differs from what was written";
  return std::nullopt;
}

Problem compare_files(const Folder& original_folder, std::string_view original_name,
                      const Folder& copy_folder, std::string_view copy_name) {
  const std::string original = original_folder.path(original_name);
  const std::string copy = copy_folder.path(copy_name);
  OpenFile a(original_folder, original_name, OpenMode::read);
  if (!a.ok()) return failure("open", original);
  OpenFile b(copy_folder, copy_name, OpenMode::read);
  if (!b.ok()) return failure("open", copy);
  auto block_a = std::make_unique<unsigned char[]>(block_bytes);
  auto block_b = std::make_unique<unsigned char[]>(block_bytes);
  for (;;) {
    std::ptrdiff_t na = read_block(a, block_a.get(), block_bytes);
    if (na < 0) return failure("read", original);
    std::ptrdiff_t nb = read_block(b, block_b.get(), block_bytes);
    if (nb < 0) return failure("read back", copy);
    // Unequal counts mean unequal lengths, as both blocks are filled as far as their files go.
    // Testing this before na == 0 catches a copy that runs on after the original ends.
    if (na != nb || std::memcmp(block_a.get(), block_b.get(), static_cast<std::size_t>(na)) != 0)
      return copy + " read back differs from " + original;
    if (na == 0) return std::nullopt;
  }
}

Problem sync_file(const Folder& folder, std::string_view name) {
  OpenFile file(folder, name, OpenMode::read);
  if (!file.ok() || !file.sync()) return failure("put on disk", folder.path(name));
  return std::nullopt;
}

Problem sync_folder(const Folder& folder) {
  OpenFile dir(folder.fs(), folder.self(), OpenMode::directory);
  if (!dir.ok() || !dir.sync()) return failure("put on disk", folder.dir());
  return std::nullopt;
}

// Makes the last level only; a path that exists already counts as success. A new name is recorded
// in the parent, so the parent is synced: for "a/b/" that is "a", for "b" it is ".".
Problem make_folder(const Folder& folder) {
  const std::string& path = folder.dir();
  if (::mkdir(path.c_str(), 0770) != 0) {
    if (errno == EEXIST) return std::nullopt;
    return failure("make the folder", path);
  }
  std::filesystem::path made(path);
  if (!made.has_filename()) made = made.parent_path();  // "a/b/"
  const std::string parent = made.parent_path().string();
  return sync_folder(Folder(folder.fs(), parent.empty() ? "." : parent));
}

// Leaves the folder unsynced: sync_folder has to follow before the new name is sure to last.
Problem rename_file(const Folder& folder, std::string_view from, std::string_view to) {
  if (!folder.fs().rename(folder.path(from).c_str(), folder.path(to).c_str()))
    return failure("rename", folder.path(from));
  return std::nullopt;
}

}  // namespace kastero::back_office
