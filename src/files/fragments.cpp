#include "files/fragments.hpp"

#include <cstring>
#include <ctime>

#include "files/file_system.hpp"
#include "files/little_endian.hpp"
#include "files/open_file.hpp"

namespace kastero {

namespace {

constexpr std::size_t header_size = 28;
// Far above any record; a longer one is no entry this program wrote.
constexpr uint32_t largest_part = 1u << 20;

uint32_t fnv1a(const unsigned char* p, std::size_t n) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

}  // namespace

bool keep_trailing_fragment(const char* file_name, std::size_t record_size) {
  FileSystem& fs = file_system();
  uint64_t length = 0;
  {
    OpenFile file(file_name, OpenMode::read);
    if (file.missing()) return true;
    if (!file.ok()) return false;
    const std::int64_t size = fs.size(file.handle());
    if (size < 0) return false;
    length = static_cast<uint64_t>(size);
  }
  if (length % record_size == 0) return true;
  return keep_tail(file_name, length - length % record_size);
}

bool keep_tail(const char* file_name, uint64_t offset) {
  FileSystem& fs = file_system();
  OpenFile file(file_name, OpenMode::read);
  if (file.missing()) return true;
  if (!file.ok()) return false;
  const std::int64_t length = fs.size(file.handle());
  if (length < 0) return false;
  if (static_cast<uint64_t>(length) <= offset) return true;
  const uint64_t fragment = static_cast<uint64_t>(length) - offset;
  if (fragment > largest_part) return false;
  const std::size_t name_length = std::strlen(file_name);
  std::vector<unsigned char> entry(header_size + name_length + fragment + 4);
  std::memcpy(entry.data(), "KFRG", 4);
  store_u64(&entry[4], static_cast<uint64_t>(std::time(nullptr)));
  store_u64(&entry[12], offset);
  store_u32(&entry[20], static_cast<uint32_t>(name_length));
  store_u32(&entry[24], static_cast<uint32_t>(fragment));
  std::memcpy(&entry[header_size], file_name, name_length);
  if (!fs.seek(file.handle(), offset) ||
      !read_exactly(file.handle(), &entry[header_size + name_length], fragment))
    return false;
  const std::size_t body = entry.size() - 4;
  store_u32(&entry[body], fnv1a(entry.data(), body));

  OpenFile side(fragments_file_name, OpenMode::append);
  if (!side.ok()) return false;
  const std::int64_t before = fs.size(side.handle());
  if (before < 0) return false;
  if (before == 0 && !sync_working_directory()) return false;
  if (!fs.write(side.handle(), entry.data(), entry.size()) || !fs.sync(side.handle())) {
    // A torn entry fails its checksum; cut it all the same so the next one
    // starts where a reader looks for it.
    if (fs.truncate(side.handle(), static_cast<uint64_t>(before))) (void)fs.sync(side.handle());
    return false;
  }
  return true;
}

bool each_kept_fragment(const char* side_file,
                        const std::function<void(const KeptFragment&)>& visit) {
  OpenFile file(side_file, OpenMode::read);
  if (file.missing()) return true;
  if (!file.ok()) return false;
  for (;;) {
    unsigned char header[header_size];
    const Filled got = read_until_full(file.handle(), header, sizeof header);
    if (got.failed) return false;
    if (got.bytes == 0) return true;
    if (got.bytes < sizeof header || std::memcmp(header, "KFRG", 4) != 0) return false;
    const uint32_t name_length = load_u32(&header[20]);
    const uint32_t fragment = load_u32(&header[24]);
    if (name_length > largest_part || fragment > largest_part) return false;
    std::vector<unsigned char> entry(header_size + name_length + fragment + 4);
    std::memcpy(entry.data(), header, header_size);
    if (!read_exactly(file.handle(), &entry[header_size], entry.size() - header_size))
      return false;
    const std::size_t body = entry.size() - 4;
    if (load_u32(&entry[body]) != fnv1a(entry.data(), body)) return false;
    KeptFragment kept;
    kept.time = load_u64(&header[4]);
    kept.offset = load_u64(&header[12]);
    kept.file.assign(reinterpret_cast<const char*>(&entry[header_size]), name_length);
    kept.bytes.assign(entry.begin() + static_cast<std::ptrdiff_t>(header_size + name_length),
                      entry.begin() + static_cast<std::ptrdiff_t>(body));
    visit(kept);
  }
}

}  // namespace kastero
