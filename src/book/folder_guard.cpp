/*
 * Keeps the trail's reach in a small checksummed record and looks through the folder's names for
 * one that is no plain file. Once a save is done, FolderBook takes the new mark from mark_after
 * and hands it to write_trail_mark; a later start or save reads it back and compares it with the
 * trail through short_of. trail_mark_findings makes the same comparison from lines already in
 * memory. A missing or damaged mark reads as nothing, and the comparison is then passed over.
 */
#include "book/folder_guard.hpp"

#include <cstring>

#include "book/audit_trail.hpp"
#include "files/little_endian.hpp"
#include "files/open_file.hpp"

namespace kastero {

namespace {

// 4 bytes of tag, two 8-byte numbers and a 4-byte checksum: 4 + 8 + 8 + 4 = 24.
constexpr std::size_t mark_size = 24;

// The product wraps modulo 2^32, as unsigned arithmetic does. A change to either constant or to
// the order of steps makes the marks already on disk unreadable.
uint32_t fnv1a(const unsigned char* p, std::size_t n) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

}  // namespace

std::optional<TrailMark> read_trail_mark(const Folder& folder) {
  const OpenFile file(folder, trail_mark_file_name, OpenMode::read);
  if (!file.ok()) return std::nullopt;
  unsigned char bytes[mark_size];
  // The read comes first, so a file shorter than 24 bytes is turned down before its bytes are
  // looked at.
  if (!file.read_exactly(bytes, sizeof bytes) || std::memcmp(bytes, "KTM1", 4) != 0 ||
      load_u32(bytes + 20) != fnv1a(bytes, 20))
    return std::nullopt;
  return TrailMark{.records = load_u64(bytes + 4), .length = load_u64(bytes + 12)};
}

bool write_trail_mark(const Folder& folder, const TrailMark& mark) {
  unsigned char bytes[mark_size];
  std::memcpy(bytes, "KTM1", 4);
  store_u64(bytes + 4, mark.records);
  store_u64(bytes + 12, mark.length);
  store_u32(bytes + 20, fnv1a(bytes, 20));
  // One write of 24 bytes at the start lands whole or fails its checksum.
  OpenFile file(folder, trail_mark_file_name, OpenMode::update);
  if (file.missing()) {
    const OpenFile made(folder, trail_mark_file_name, OpenMode::append);
    return made.ok() && made.write(bytes, sizeof bytes);
  }
  return file.ok() && file.seek(0) && file.write(bytes, sizeof bytes) && file.close();
}

// A line of 200 bytes, newline counted, added at length 1000 gives a mark of length 1200. An empty
// line, as of a save that adds nothing to the trail, gives none.
std::optional<TrailMark> mark_after(uint64_t length_before, std::string_view line) {
  if (line.empty() || line.back() != '\n') return std::nullopt;
  const std::optional<LineEnd> end = line_end(line.substr(0, line.size() - 1));
  if (!end) return std::nullopt;
  return TrailMark{.records = end->record, .length = length_before + line.size()};
}

std::vector<AuditFinding> trail_mark_findings(const std::vector<std::string>& lines,
                                              const std::optional<TrailMark>& mark) {
  uint64_t length = 0;
  // The lines come without their newlines, which the mark counts: lines of 100 and 150 bytes make
  // 252.
  for (const std::string& line : lines) length += line.size() + 1;
  if (!mark || !short_of(*mark, lines.size(), length)) return {};
  return {{0, "the trail is short of the last save's mark (" + std::to_string(mark->records) +
                  " records, " + std::to_string(mark->length) + " bytes; it holds " +
                  std::to_string(lines.size()) + " records, " + std::to_string(length) +
                  " bytes): it was removed or cut short, and no save is made until it is put "
                  "back"}};
}

const std::vector<std::string>& folder_file_names() {
  static const std::vector<std::string> names{master_file_name,
                                              ledger_file_name,
                                              trail_file_name,
                                              stock_file_name,
                                              journal_file_name,
                                              data_lock_file_name,
                                              fragments_file_name,
                                              scratch_file_name,
                                              trail_mark_file_name,
                                              backup_mark_file_name,
                                              fresh_file_name(master_file_name),
                                              fresh_file_name(ledger_file_name)};
  return names;
}

std::optional<std::string> first_unplain_file(const Folder& folder) {
  for (const std::string& name : folder_file_names()) {
    const OpenFile file(folder, name, OpenMode::read);
    // A missing file passes. The refused name is taken here so that a later save's failure is not
    // blamed on it.
    if (file.handle() == not_a_plain_file) {
      (void)take_refused_file();
      return folder.path(name);
    }
  }
  return std::nullopt;
}

}  // namespace kastero
