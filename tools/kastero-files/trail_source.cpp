#include "trail_source.hpp"

#include <optional>
#include <string>

#include "book/audit_check.hpp"
#include "book/folder_trail.hpp"
#include "run.hpp"
#include "side_files.hpp"

namespace kastero::back_office {

namespace {

// Nothing of a book is there: no data file, no trail, and no counter has
// been here (it makes the lock file before anything else). An empty book
// is a folder with its lock file.
bool holds_no_book(const Folder& folder) {
  return !file_exists(folder, master_file_name) && !file_exists(folder, ledger_file_name) &&
         !file_exists(folder, trail_file_name) && !counter_has_been_here(folder);
}

}  // namespace

std::optional<BookImage> read_trail(const BookSource& book, std::ostream& err) {
  if (book.is_database()) {
    BookImage image;
    std::string reason;
    if (!read_trail_images(book.name(), image, reason)) {
      tell_unreadable_database(book, reason, err);
      return std::nullopt;
    }
    return image;
  }
  const Folder& folder = book.folder();
  if (!usable(folder, err)) return std::nullopt;
  if (holds_no_book(folder)) {
    err << "kastero-files: cannot read the book " << book.shown() << ": the folder holds no book "
        << "(it has no " << master_file_name << ", " << ledger_file_name << ", " << trail_file_name
        << " or " << data_lock_file_name << ")\n";
    return std::nullopt;
  }
  const char* unreadable = nullptr;
  std::optional<BookImage> image =
      read_consistently(folder, err, [&]() -> std::optional<BookImage> {
        BookImage read;
        unreadable = read_folder_image(folder, read);
        if (unreadable != nullptr) return std::nullopt;
        return read;
      });
  if (!image && unreadable != nullptr)
    err << "kastero-files: cannot read " << folder.path(unreadable) << '\n';
  return image;
}

namespace {

// A trail is begun with a stock-taking only once: its snapshot without
// the trail is a trail removed.
std::optional<AuditFinding> trail_removed(const BookImage& image, const BookSource& book) {
  if (!image.lines.empty()) return std::nullopt;
  if (book.is_database()) {
    if (!image.stock || (image.stock->master.empty() && image.stock->ledger.empty()))
      return std::nullopt;
    return AuditFinding{0,
                        "audit_trail: no record, yet audit_stock holds the snapshot of the "
                        "stock-taking that began it: the trail was removed"};
  }
  if (!file_exists(book.folder(), stock_file_name)) return std::nullopt;
  return AuditFinding{0, std::string(trail_file_name) + ": missing or empty, yet " +
                             stock_file_name +
                             " holds the snapshot of the stock-taking that began it: the trail "
                             "was removed"};
}

}  // namespace

std::vector<AuditFinding> audit_of(const BookImage& image, const BookSource& book) {
  std::vector<AuditFinding> findings = audit(image);
  if (std::optional<AuditFinding> removed = trail_removed(image, book))
    findings.push_back(std::move(*removed));
  return findings;
}

int warn_unless_audited(const BookImage& image, const BookSource& book,
                        const char* what_may_be_wrong, std::ostream& err) {
  // A book from before the trail, which no save has taken stock of yet,
  // goes untold: its reports come from the book as it is.
  std::vector<AuditFinding> findings;
  if (!image.lines.empty() || image.trail_mark || trail_removed(image, book))
    findings = audit_of(image, book);
  else if (image.database)
    findings = audit_head(image.lines, image.head);
  if (findings.empty()) return exit_ok;
  err << "kastero-files: warning: the audit trail of " << book.shown()
      << " does not explain its book (audit tells why); " << what_may_be_wrong << '\n';
  return exit_problems;
}

}  // namespace kastero::back_office
