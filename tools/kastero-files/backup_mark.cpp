#include "backup_mark.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "book/audit_trail.hpp"
#include "files/open_file.hpp"

namespace kastero::back_office {

namespace {

constexpr std::string_view first_line = "kastero-files backup";
constexpr std::size_t digest_block = std::size_t{1} << 20;

// A line of the mark is one line whatever a folder's name holds.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool is_book_file(std::string_view name) {
  const auto& names = book_file_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The mark in the folder's file `name`: nothing when there is none or it
// is not whole. Problem only for one that is there but cannot be read.
Problem read_mark(const Folder& folder, const std::string& name, std::optional<BackupMark>& mark) {
  mark.reset();
  std::vector<unsigned char> bytes;
  bool missing = false;
  if (Problem p = read_whole_file(folder, name, bytes, missing)) return p;
  if (!missing)
    mark = parse_mark(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return std::nullopt;
}

const MarkedFile* recorded(const BackupMark& mark, const std::string& name) {
  for (const MarkedFile& f : mark.files)
    if (f.name == name) return &f;
  return nullptr;
}

// A file as it is now; a missing one reads as empty, as a backup leaves
// the files it has not.
struct Found {
  MarkedFile file;
  bool digested = false;
};

// Whether the file is as the mark has it: the recorded bytes, or empty
// when the mark records none. The digest is read only for a length that
// could match, and once.
bool as_marked(const BackupMark& mark, const Folder& dest, Found& found, Problem& problem) {
  const MarkedFile* want = recorded(mark, found.file.name);
  if (want == nullptr) return found.file.bytes == 0;
  if (want->bytes != found.file.bytes) return false;
  if (!found.digested) {
    problem = digest_file(dest, found.file.name, found.file);
    if (problem) return false;
    found.digested = true;
  }
  return want->sha256 == found.file.sha256;
}

// The length of a file in the folder, 0 for one that is not there.
Problem measure(const Folder& folder, const std::string& name, std::uint64_t& bytes) {
  const std::optional<std::uint64_t> length = length_of(folder, name);
  if (!length) return "cannot read " + folder.path(name) + ": " + std::strerror(errno);
  bytes = *length;
  return std::nullopt;
}

DestinationVerdict refused(std::string why) {
  return {.kind = Destination::refused, .refusal = std::move(why), .mark = {}};
}

}  // namespace

std::string mark_text(const BackupMark& mark) {
  std::string text(first_line);
  text += "\nbook " + one_line(mark.book) + "\nmade " + one_line(mark.made) + '\n';
  for (const MarkedFile& f : mark.files)
    text += "file " + f.name + ' ' + std::to_string(f.bytes) + ' ' + f.sha256 + '\n';
  return text + "end\n";
}

std::optional<BackupMark> parse_mark(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 4 || lines.front() != first_line || lines.back() != "end" ||
      !lines[1].starts_with("book ") || !lines[2].starts_with("made "))
    return std::nullopt;
  BackupMark mark{.book = std::string(lines[1].substr(5)),
                  .made = std::string(lines[2].substr(5)),
                  .files = {}};
  for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.starts_with("file ")) return std::nullopt;
    line.remove_prefix(5);
    const std::size_t a = line.find(' '), b = line.rfind(' ');
    if (a == std::string_view::npos || a == b) return std::nullopt;
    const std::string name(line.substr(0, a));
    const std::optional<std::uint64_t> bytes = parse_count(line.substr(a + 1, b - a - 1));
    const std::string_view sha = line.substr(b + 1);
    if (!is_book_file(name) || !bytes || !is_hex_digest(sha) || recorded(mark, name) != nullptr)
      return std::nullopt;
    mark.files.push_back({name, *bytes, std::string(sha)});
  }
  return mark;
}

const std::vector<std::string>& book_file_names() {
  static const std::vector<std::string> names = {master_file_name,
                                                 ledger_file_name,
                                                 trail_file_name,
                                                 stock_file_name,
                                                 journal_file_name,
                                                 fragments_file_name,
                                                 scratch_file_name,
                                                 fresh_file_name(master_file_name),
                                                 fresh_file_name(ledger_file_name)};
  return names;
}

Problem digest_file(const Folder& folder, std::string_view name, MarkedFile& into) {
  const std::string path = folder.path(name);
  OpenFile file(folder, name, OpenMode::read);
  if (!file.ok()) return "cannot open " + path + ": " + std::strerror(errno);
  Sha256 sha;
  auto block = std::make_unique<unsigned char[]>(digest_block);
  std::uint64_t bytes = 0;
  for (;;) {
    const Filled got = file.read_until_full(block.get(), digest_block);
    if (got.failed) return "cannot read " + path + ": " + std::strerror(errno);
    sha.add(block.get(), got.bytes);
    bytes += got.bytes;
    if (got.bytes < digest_block) break;
  }
  into.bytes = bytes;
  into.sha256 = sha.hex_digest();
  return std::nullopt;
}

std::string counter_has_worked_there(const Folder& dest, const std::string& shown) {
  return shown + " is a live book: a counter has worked there (" + dest.path(data_lock_file_name) +
         "); a backup never replaces it";
}

DestinationVerdict look_at_destination(const Folder& dest, const std::string& shown) {
  // The seam has no listing of a folder; this is the one place that needs
  // one, and it only reads.
  std::vector<std::string> names;
  {
    std::error_code ec;
    std::filesystem::directory_iterator it(dest.self(), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      names.push_back(it->path().filename().string());
    if (ec) return refused("cannot read the folder " + shown + ": " + ec.message());
  }
  std::sort(names.begin(), names.end());
  const auto has = [&](const std::string& name) {
    return std::binary_search(names.begin(), names.end(), name);
  };
  if (has(data_lock_file_name)) return refused(counter_has_worked_there(dest, shown));

  std::optional<BackupMark> mark, pending;
  for (auto [name, into] : {std::pair{std::string(backup_mark_file_name), &mark},
                            std::pair{part_file_name(backup_mark_file_name), &pending}})
    if (Problem p = read_mark(dest, name, *into)) return refused(*p);

  if (!mark && !pending) {
    // What a backup that stopped before its first file was in place left.
    const auto own_part = [](const std::string& name) {
      for (const std::string& own : book_file_names())
        if (name == part_file_name(own)) return true;
      return name == part_file_name(backup_mark_file_name);
    };
    for (const std::string& name : names) {
      if (is_book_file(name) || name == backup_mark_file_name)
        return refused(shown + " holds a book that was not made as a backup (" + dest.path(name) +
                       "); a backup never replaces it");
    }
    for (const std::string& name : names) {
      if (!own_part(name))
        return refused(shown + " holds other files (" + dest.path(name) +
                       ") and no backup; a backup goes into a new or empty folder");
    }
    return {.kind = Destination::fresh, .refusal = {}, .mark = {}};
  }

  // Each file as the mark has it; after a backup that stopped while it
  // put its files in place, each as the one mark or the other has it.
  bool all_as_marked = mark.has_value();
  for (const std::string& name : book_file_names()) {
    Found found{.file = {.name = name, .bytes = 0, .sha256 = {}}, .digested = false};
    if (has(name)) {
      if (Problem p = measure(dest, name, found.file.bytes)) return refused(*p);
    }
    Problem problem;
    const bool old_one = mark && as_marked(*mark, dest, found, problem);
    const bool new_one =
        !old_one && !problem && pending && as_marked(*pending, dest, found, problem);
    if (problem) return refused(*problem);
    if (old_one) continue;
    all_as_marked = false;
    if (new_one) continue;
    const BackupMark& was = mark ? *mark : *pending;
    return refused(shown + " is a live book: " + dest.path(name) +
                   " has changed since the backup of " + was.book + " made " + was.made +
                   "; a backup never replaces it");
  }
  if (all_as_marked) return {.kind = Destination::backup, .refusal = {}, .mark = *mark};
  return {.kind = Destination::unfinished, .refusal = {}, .mark = pending ? *pending : *mark};
}

}  // namespace kastero::back_office
