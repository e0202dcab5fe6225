#include "book/folder_trail.hpp"

#include <string>
#include <vector>

#include "files/file_system.hpp"
#include "files/open_file.hpp"
#include "text/json.hpp"

namespace kastero {

namespace {

constexpr std::size_t block = 1 << 16;

// The offset of the last newline before `end`, or nothing.
std::optional<uint64_t> newline_before(int handle, uint64_t end, bool& failed) {
  std::vector<char> buffer(block);
  while (end > 0) {
    const uint64_t start = end > block ? end - block : 0;
    const std::size_t size = static_cast<std::size_t>(end - start);
    if (!file_system().seek(handle, start) || !read_exactly(handle, buffer.data(), size)) {
      failed = true;
      return std::nullopt;
    }
    for (std::size_t i = size; i > 0; --i) {
      if (buffer[i - 1] == '\n') return start + i - 1;
    }
    end = start;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TrailState> read_trail_state() {
  FileSystem& fs = file_system();
  OpenFile file(trail_file_name, OpenMode::read);
  TrailState state;
  if (file.missing()) return state;
  if (!file.ok()) return std::nullopt;
  const std::int64_t length = fs.size(file.handle());
  if (length < 0) return std::nullopt;
  state.length = static_cast<uint64_t>(length);
  bool failed = false;
  const std::optional<uint64_t> last = newline_before(file.handle(), state.length, failed);
  if (failed) return std::nullopt;
  if (!last) return state;  // no whole line yet
  state.whole_length = *last + 1;
  const std::optional<uint64_t> before = newline_before(file.handle(), *last, failed);
  if (failed) return std::nullopt;
  const uint64_t begin = before ? *before + 1 : 0;
  std::string line(static_cast<std::size_t>(*last - begin), '\0');
  if (!fs.seek(file.handle(), begin) || !read_exactly(file.handle(), line.data(), line.size()))
    return std::nullopt;
  state.end.previous_hash = sha256_hex(line);
  // The count from the line itself; a line that does not tell it (damaged
  // outside the program) is counted with every other.
  const std::optional<json::Value> record = json::parse(line);
  const json::Value* number = record ? record->member("record") : nullptr;
  if (number != nullptr && number->number() != nullptr && *number->number() >= 1) {
    state.end.records = static_cast<uint64_t>(*number->number());
    return state;
  }
  uint64_t lines = 0;
  if (!each_trail_line(trail_file_name, [&](std::string_view) { ++lines; })) return std::nullopt;
  state.end.records = lines;
  return state;
}

bool each_trail_line(const char* file_name, const std::function<void(std::string_view)>& visit) {
  OpenFile file(file_name, OpenMode::read);
  if (file.missing()) return true;
  if (!file.ok()) return false;
  std::vector<char> buffer(block);
  std::string line;
  for (;;) {
    const Filled got = read_until_full(file.handle(), buffer.data(), buffer.size());
    if (got.failed) return false;
    for (std::size_t i = 0; i < got.bytes; ++i) {
      if (buffer[i] == '\n') {
        visit(line);
        line.clear();
      } else {
        line.push_back(buffer[i]);
      }
    }
    if (got.bytes < buffer.size()) return true;  // a torn last line is no line
  }
}

}  // namespace kastero
