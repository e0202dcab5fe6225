#pragma once
// The digest of a book's audit trail (book/trail_digest.hpp), as the back
// office takes it and holds a trail to it.

#include <optional>
#include <ostream>
#include <string>

#include "book/trail_digest.hpp"
#include "book_source.hpp"
#include "trail_source.hpp"

namespace kastero::back_office {

// The digest line of what was read, its last sealed record; records still
// waiting are said on err. Nothing when no record is sealed.
std::optional<std::string> trail_digest_text(const BookImage& read, const BookSource& book,
                                             std::ostream& err);

// What audit --digest finds: nothing when the trail holds to it.
std::optional<AuditFinding> digest_finding(const BookImage& read, const TrailDigest& digest);

}  // namespace kastero::back_office
