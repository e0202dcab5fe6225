#include "files/fragments.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>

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

bool keep_trailing_fragment(const Folder& folder, std::string_view name, std::size_t record_size) {
  uint64_t length = 0;
  {
    OpenFile file(folder, name, OpenMode::read);
    if (file.missing()) return true;
    if (!file.ok()) return false;
    const std::int64_t size = file.size();
    if (size < 0) return false;
    length = static_cast<uint64_t>(size);
  }
  if (length % record_size == 0) return true;
  return keep_tail(folder, name, length - length % record_size);
}

// The entry carries the name within the folder, as every installation
// wrote it.
bool keep_tail(const Folder& folder, std::string_view name, uint64_t offset) {
  OpenFile file(folder, name, OpenMode::read);
  if (file.missing()) return true;
  if (!file.ok()) return false;
  const std::int64_t length = file.size();
  if (length < 0) return false;
  if (static_cast<uint64_t>(length) <= offset) return true;
  const uint64_t fragment = static_cast<uint64_t>(length) - offset;
  if (fragment > largest_part) return false;
  const std::size_t name_length = name.size();
  std::vector<unsigned char> entry(header_size + name_length + fragment + 4);
  std::memcpy(entry.data(), "KFRG", 4);
  store_u64(&entry[4], static_cast<uint64_t>(std::time(nullptr)));
  store_u64(&entry[12], offset);
  store_u32(&entry[20], static_cast<uint32_t>(name_length));
  store_u32(&entry[24], static_cast<uint32_t>(fragment));
  std::memcpy(&entry[header_size], name.data(), name_length);
  if (!file.seek(offset) || !file.read_exactly(&entry[header_size + name_length], fragment))
    return false;
  const std::size_t body = entry.size() - 4;
  store_u32(&entry[body], fnv1a(entry.data(), body));

  OpenFile side(folder, fragments_file_name, OpenMode::append);
  if (!side.ok()) return false;
  const std::int64_t before = side.size();
  if (before < 0) return false;
  if (before == 0 && !folder.sync()) return false;
  if (!side.write(entry.data(), entry.size()) || !side.sync()) {
    // A torn entry fails its checksum; cut it all the same so the next one
    // starts where a reader looks for it.
    if (side.truncate(static_cast<uint64_t>(before))) (void)side.sync();
    return false;
  }
  return true;
}

namespace {

// The side file read forward from the start: the bytes from where the
// reader stands are held, and more are read as an entry needs them.
class SideFileBytes {
 public:
  // Never more is held than the file has left: a length read from it
  // that claims more ends the bytes instead.
  explicit SideFileBytes(const OpenFile& file) : file_(file) {
    const std::int64_t length = file.size();
    if (length < 0) failed_ = ended_ = true;
    left_ = length < 0 ? 0 : static_cast<uint64_t>(length);
  }

  // Whether n bytes from where it stands are there; false too when a read
  // failed (failed() tells).
  bool have(std::size_t n) {
    while (held_.size() - at_ < n && !ended_) {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(at_));
      at_ = 0;
      const std::size_t before = held_.size();
      if (left_ < n - before) break;
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<uint64_t>(std::max(n - before, read_bytes), left_));
      held_.resize(before + wanted);
      const Filled got = file_.read_until_full(&held_[before], wanted);
      held_.resize(before + got.bytes);
      left_ -= got.bytes;
      failed_ = got.failed;
      ended_ = got.failed || got.bytes < wanted;
    }
    return held_.size() - at_ >= n;
  }
  const unsigned char* here() const { return held_.data() + at_; }
  void skip(std::size_t n) { at_ += n; }
  bool failed() const { return failed_; }

 private:
  static constexpr std::size_t read_bytes = std::size_t{1} << 16;
  const OpenFile& file_;
  std::vector<unsigned char> held_;
  std::size_t at_ = 0;
  uint64_t left_ = 0;  // bytes of the file not read yet
  bool ended_ = false;
  bool failed_ = false;
};

// The length of the whole entry that begins where the bytes stand, or 0.
std::size_t whole_entry(SideFileBytes& in) {
  if (!in.have(header_size) || std::memcmp(in.here(), "KFRG", 4) != 0) return 0;
  const uint32_t name_length = load_u32(in.here() + 20);
  const uint32_t fragment = load_u32(in.here() + 24);
  if (name_length > largest_part || fragment > largest_part) return 0;
  const std::size_t body = header_size + name_length + fragment;
  if (!in.have(body + 4) || load_u32(in.here() + body) != fnv1a(in.here(), body)) return 0;
  return body + 4;
}

}  // namespace

bool each_kept_fragment(const Folder& folder,
                        const std::function<void(const KeptFragment&)>& visit) {
  OpenFile file(folder, fragments_file_name, OpenMode::read);
  if (file.missing()) return true;
  if (!file.ok()) return false;
  SideFileBytes in(file);
  bool sound = true;
  while (in.have(1)) {
    const std::size_t length = whole_entry(in);
    if (in.failed()) return false;
    if (length == 0) {
      // Damage, or the torn end of an entry that a crash left before a
      // later one was added: the next entry may begin at any byte after.
      sound = false;
      in.skip(1);
      continue;
    }
    const unsigned char* e = in.here();
    const uint32_t name_length = load_u32(e + 20);
    KeptFragment kept;
    kept.time = load_u64(e + 4);
    kept.offset = load_u64(e + 12);
    kept.file.assign(reinterpret_cast<const char*>(e + header_size), name_length);
    kept.bytes.assign(e + header_size + name_length, e + length - 4);
    in.skip(length);
    visit(kept);
  }
  return sound && !in.failed();
}

}  // namespace kastero
