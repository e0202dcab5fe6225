#pragma once
// The audit trail of a book, read with the book itself as one image: a
// folder's KASTERO.LOG and files between two saves, a database's rows in
// one snapshot.

#include <optional>
#include <ostream>
#include <vector>

#include "book/audit_check.hpp"
#include "book/book_image.hpp"
#include "book_source.hpp"

namespace kastero::back_office {

// Nothing when the book cannot be read, or is a folder that holds no book
// at all (said on err).
std::optional<BookImage> read_trail(const BookSource& book, std::ostream& err);

// What audit finds in the image (book/audit_check.hpp), and a trail
// removed: a stock-taking's snapshot (KASTERO.STK, audit_stock's rows)
// without the trail it began.
std::vector<AuditFinding> audit_of(const BookImage& image, const BookSource& book);

// For a report made from a trail that does not audit: says so on err, that
// the report may be wrong (`what_may_be_wrong`), and gives the exit status.
int warn_unless_audited(const BookImage& image, const BookSource& book,
                        const char* what_may_be_wrong, std::ostream& err);

}  // namespace kastero::back_office
