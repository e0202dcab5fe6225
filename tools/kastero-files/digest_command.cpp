// kastero-files digest, and the digest at the foot of day: the line that
// holds a book's audit trail to what it was when the line was taken.

#include "digest_command.hpp"

#include "book/trail_digest.hpp"
#include "commands.hpp"
#include "run.hpp"

namespace kastero::back_office {

std::optional<std::string> trail_digest_text(const BookImage& read, const BookSource& book,
                                             std::ostream& err) {
  // A waiting record is not chained for good: its number and its link come
  // when it is sealed.
  const std::size_t sealed = read.lines.size() - read.waiting;
  if (read.waiting > 0)
    err << "kastero-files: " << read.waiting
        << (read.waiting == 1 ? " record waits" : " records wait") << " to be sealed in "
        << book.shown() << "; the digest names the last sealed record, " << std::to_string(sealed)
        << '\n';
  const std::optional<TrailDigest> digest = digest_of(read.lines, sealed);
  if (!digest) return std::nullopt;
  return digest_line(*digest);
}

int digest_command(const BookSource& book, std::ostream& out, std::ostream& err) {
  const std::optional<BookImage> trail = read_trail(book, err);
  if (!trail) return exit_problems;
  const std::optional<std::string> line = trail_digest_text(*trail, book, err);
  if (!line) {
    err << "kastero-files: " << book.shown()
        << " has no sealed record in its audit trail: there is nothing to take a digest of\n";
    return exit_problems;
  }
  out << *line << '\n';
  return exit_ok;
}

std::optional<AuditFinding> digest_finding(const BookImage& read, const TrailDigest& digest) {
  return held_to_digest(read.lines, digest);
}

}  // namespace kastero::back_office
