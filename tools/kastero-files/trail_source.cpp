#include "trail_source.hpp"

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

int warn_unless_audited(const BookImage& image, const BookSource& book,
                        const char* what_may_be_wrong, std::ostream& err) {
  // A book from before the trail, which no save has taken stock of yet,
  // goes untold: its reports come from the book as it is.
  const std::vector<AuditFinding> findings = !image.lines.empty() || image.trail_mark ? audit(image)
                                             : image.database ? audit_head(image.lines, image.head)
                                                              : std::vector<AuditFinding>{};
  if (findings.empty()) return exit_ok;
  err << "kastero-files: warning: the audit trail of " << book.shown()
      << " does not explain its book (audit tells why); " << what_may_be_wrong << '\n';
  return exit_problems;
}

}  // namespace kastero::back_office
