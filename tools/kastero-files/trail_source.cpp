#include "trail_source.hpp"

#include "book/audit_trail.hpp"
#include "book/folder_trail.hpp"
#include "file_copy.hpp"
#include "run.hpp"
#include "side_files.hpp"

namespace kastero::back_office {

namespace {

// How many of the snapshot's bytes are accounts: the stock-taking says.
std::optional<uint64_t> stock_accounts(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  return kastero::stock_accounts(lines[0]);
}

// Nothing of a book is there: no data file, no trail, and no counter has
// been here (it makes the lock file before anything else). An empty book
// is a folder with its lock file.
bool holds_no_book(const DataFolder& folder) {
  return !file_exists(folder.master_path()) && !file_exists(folder.ledger_path()) &&
         !file_exists(folder.path(trail_file_name)) && !counter_has_been_here(folder);
}

}  // namespace

std::optional<std::string> read_folder_trail(const DataFolder& folder,
                                             std::vector<std::string>& lines,
                                             std::optional<ReplayedBook>& stock) {
  const std::string trail = folder.path(trail_file_name);
  if (!each_trail_line(trail.c_str(), [&](std::string_view l) { lines.emplace_back(l); }))
    return trail;
  const std::optional<uint64_t> accounts = stock_accounts(lines);
  if (!accounts) return std::nullopt;
  const std::string path = folder.path(stock_file_name);
  Bytes bytes;
  bool missing = false;
  if (read_whole_file(path, bytes, missing)) return path;
  if (!bytes.empty()) stock = split_snapshot(bytes, *accounts);
  return std::nullopt;
}

std::optional<TrailRead> read_trail(const BookSource& book, std::ostream& err) {
  if (book.is_database()) {
    TrailImages images;
    std::string reason;
    if (!read_trail_images(book.name(), images, reason)) {
      tell_unreadable_database(book, reason, err);
      return std::nullopt;
    }
    TrailRead read{std::move(images.lines),
                   std::move(images.book.master),
                   std::move(images.book.ledger),
                   std::nullopt,
                   true,
                   std::move(images.head),
                   images.waiting};
    read.stock_kept = !images.stock.master.empty() || !images.stock.ledger.empty();
    if (stock_accounts(read.lines))
      read.stock = ReplayedBook{std::move(images.stock.master), std::move(images.stock.ledger)};
    return read;
  }
  const DataFolder& folder = book.folder();
  if (!folder.usable(err)) return std::nullopt;
  if (holds_no_book(folder)) {
    err << "kastero-files: cannot read the book " << book.shown()
        << ": the folder holds no book (it has no INITIAL.DAT, KASTERO.DAT, KASTERO.LOG or "
           "KASTERO.LCK)\n";
    return std::nullopt;
  }
  std::string unreadable;
  std::optional<TrailRead> read = read_consistently(folder, err, [&]() -> std::optional<TrailRead> {
    TrailRead r;
    r.stock_kept = file_exists(folder.path(stock_file_name));
    if (std::optional<std::string> path = read_folder_trail(folder, r.lines, r.stock)) {
      unreadable = std::move(*path);
      return std::nullopt;
    }
    for (auto [path, into] :
         {std::pair{folder.master_path(), &r.master}, std::pair{folder.ledger_path(), &r.ledger}}) {
      bool missing = false;
      if (read_whole_file(path, *into, missing)) {
        unreadable = path;
        return std::nullopt;
      }
    }
    return r;
  });
  if (!read && !unreadable.empty()) err << "kastero-files: cannot read " << unreadable << '\n';
  return read;
}

namespace {

// The head row stands at the last sealed record: records that wait to be
// sealed follow it.
std::vector<AuditFinding> head_of(const TrailRead& read) {
  const std::vector<std::string> sealed(
      read.lines.begin(), read.lines.end() - static_cast<std::ptrdiff_t>(read.waiting));
  return audit_head(sealed, read.head);
}

}  // namespace

std::vector<AuditFinding> audit_of(const TrailRead& read) {
  std::vector<AuditFinding> findings =
      audit_book(read.lines, read.master, read.ledger, read.stock ? &*read.stock : nullptr);
  // A trail is begun with a stock-taking only once: its snapshot without
  // the trail is a trail removed.
  if (read.lines.empty() && read.stock_kept)
    findings.push_back({0, read.database
                               ? "audit_trail: no record, yet audit_stock holds the snapshot of "
                                 "the stock-taking that began it: the trail was removed"
                               : "KASTERO.LOG: missing or empty, yet KASTERO.STK holds the "
                                 "snapshot of the stock-taking that began it: the trail was "
                                 "removed"});
  if (read.database)
    for (AuditFinding& f : head_of(read)) findings.push_back(std::move(f));
  return findings;
}

int warn_unless_audited(const TrailRead& read, const BookSource& book,
                        const char* what_may_be_wrong, std::ostream& err) {
  // A book from before the trail, which no save has taken stock of yet,
  // goes untold: its reports come from the book as it is.
  std::vector<AuditFinding> findings;
  if (!read.lines.empty() || read.stock_kept)
    findings = audit_of(read);
  else if (read.database)
    findings = head_of(read);
  if (findings.empty()) return exit_ok;
  err << "kastero-files: warning: the audit trail of " << book.shown()
      << " does not explain its book (audit tells why); " << what_may_be_wrong << '\n';
  return exit_problems;
}

}  // namespace kastero::back_office
