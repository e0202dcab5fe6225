#include "book/folder_trail.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "book/folder_guard.hpp"
#include "files/open_file.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"

namespace kastero {

namespace {

constexpr std::size_t block = 1 << 16;

// The offset of the last newline before `end`, or nothing. A line is short:
// the first look back is a small one, each after it twice as far.
std::optional<uint64_t> newline_before(const OpenFile& file, uint64_t end, bool& failed) {
  std::vector<char> buffer;
  std::size_t window = 4096;
  for (; end > 0; window = std::min(window * 2, block)) {
    const uint64_t start = end > window ? end - window : 0;
    const std::size_t size = static_cast<std::size_t>(end - start);
    if (buffer.size() < size) buffer.resize(size);
    if (!file.seek(start) || !file.read_exactly(buffer.data(), size)) {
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

std::optional<TrailState> read_trail_state(const Folder& folder) {
  OpenFile file(folder, trail_file_name, OpenMode::read);
  TrailState state;
  if (file.missing()) return state;
  if (!file.ok()) return std::nullopt;
  const std::int64_t length = file.size();
  if (length < 0) return std::nullopt;
  state.length = static_cast<uint64_t>(length);
  bool failed = false;
  const std::optional<uint64_t> last = newline_before(file, state.length, failed);
  if (failed) return std::nullopt;
  if (!last) return state;  // no whole line yet
  state.whole_length = *last + 1;
  // The last line's end tells its number and hash: a line of any length
  // is read no further back than that.
  constexpr uint64_t tail_bytes = 160;
  const uint64_t from = *last > tail_bytes ? *last - tail_bytes : 0;
  std::string tail(static_cast<std::size_t>(*last - from), '\0');
  if (!file.seek(from) || !file.read_exactly(tail.data(), tail.size())) return std::nullopt;
  const std::size_t newline = tail.rfind('\n');
  if (const std::optional<LineEnd> end =
          line_end(newline == std::string::npos ? tail : tail.substr(newline + 1))) {
    state.end = TrailEnd{end->record, end->hash};
    return state;
  }
  // A last line that does not end as a record does (changed outside the
  // program): the chain goes on from the hash it carries, or else from its
  // bytes, as the audit links it, and the lines are counted.
  const std::optional<uint64_t> before = newline_before(file, *last, failed);
  if (failed) return std::nullopt;
  const uint64_t begin = before ? *before + 1 : 0;
  std::string line(static_cast<std::size_t>(*last - begin), '\0');
  if (!file.seek(begin) || !file.read_exactly(line.data(), line.size())) return std::nullopt;
  state.end.previous_hash = trail_end_after(TrailEnd{}, line).previous_hash;
  uint64_t lines = 0;
  if (!each_trail_line(folder, [&](std::string_view) { ++lines; })) return std::nullopt;
  state.end.records = lines;
  return state;
}

namespace {

// A whole file's bytes; nothing when it cannot be read, empty when missing.
std::optional<std::vector<unsigned char>> whole_file(const Folder& folder, const char* name) {
  OpenFile file(folder, name, OpenMode::read);
  if (file.missing()) return std::vector<unsigned char>{};
  if (!file.ok()) return std::nullopt;
  const std::int64_t length = file.size();
  if (length < 0) return std::nullopt;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
  if (!file.read_exactly(bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

}  // namespace

const char* read_folder_trail(const Folder& folder, BookImage& into) {
  into.lines.clear();
  into.stock.reset();
  if (!each_trail_line(folder, [&](std::string_view l) { into.lines.emplace_back(l); }))
    return trail_file_name;
  // The stock-taking, if the trail begins with one, says how the snapshot
  // splits into the two files.
  if (const std::optional<uint64_t> accounts =
          into.lines.empty() ? std::nullopt : stock_accounts(into.lines[0])) {
    const auto bytes = whole_file(folder, stock_file_name);
    if (!bytes) return stock_file_name;
    if (!bytes->empty()) into.stock = split_snapshot(*bytes, *accounts);
  }
  return nullptr;
}

const char* read_folder_image(const Folder& folder, BookImage& into) {
  into = BookImage{};
  into.trail_mark = read_trail_mark(folder);
  const char* unreadable = read_folder_trail(folder, into);
  if (unreadable == trail_file_name) return unreadable;
  for (const auto& [name, bytes] : {std::pair{master_file_name, &into.book.master},
                                    std::pair{ledger_file_name, &into.book.ledger}}) {
    std::optional<std::vector<unsigned char>> read = whole_file(folder, name);
    if (!read) return unreadable != nullptr ? unreadable : name;
    *bytes = std::move(*read);
  }
  return unreadable;
}

// Without its snapshot the trail explains nothing, and the audit says so.
std::vector<AuditFinding> audit_folder_book(const Folder& folder) {
  BookImage image;
  const char* unreadable = read_folder_image(folder, image);
  if (unreadable != nullptr && unreadable != stock_file_name)
    return {{0, "the book cannot be read"}};
  return audit(image);
}

std::optional<bool> closing_since(const Folder& folder, uint64_t place, int32_t account) {
  const std::optional<TrailState> state = read_trail_state(folder);
  if (!state || state->whole_length < place) return std::nullopt;
  if (state->whole_length == place) return false;
  OpenFile file(folder, trail_file_name, OpenMode::read);
  if (!file.ok() || !file.seek(place)) return std::nullopt;
  const std::string closing = closing_mark(account);
  uint64_t left = state->whole_length - place;
  // Most often the few lines saved since the holder was read.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<uint64_t>(left, 1 << 16)));
  std::string carried;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(left, buffer.size()));
    if (!file.read_exactly(buffer.data(), want)) return std::nullopt;
    left -= want;
    carried.append(buffer.data(), want);
    if (carried.find(closing) != std::string::npos) return true;
    // What may hold the start of the member goes on to the next block.
    carried.erase(0, carried.size() > closing.size() ? carried.size() - closing.size() : 0);
  }
  return false;
}

bool each_trail_line(const Folder& folder, const std::function<void(std::string_view)>& visit) {
  OpenFile file(folder, trail_file_name, OpenMode::read);
  if (file.missing()) return true;
  if (!file.ok()) return false;
  std::vector<char> buffer(block);
  std::string line;
  for (;;) {
    const Filled got = file.read_until_full(buffer.data(), buffer.size());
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
