/*
 * Makes, writes, reads back and tests the one-line digest of an audit trail. digest_of hashes the
 * first and last of the counted lines, and digest_line writes the result with its check word.
 * read_digest takes such a line apart and gives either a digest or a message for the operator.
 * held_to_digest then hashes the same two places in a trail and compares. Both sides hash through
 * hash_of, so a change there makes digests already written down fail.
 */
#include "book/trail_digest.hpp"

#include <cctype>
#include <charconv>

#include "book/audit_trail.hpp"

namespace kastero {

namespace {

constexpr std::string_view version_word = "TRAIL1";
constexpr std::size_t check_digits = 4;

// Where line_hashes gives nothing, the whole line is hashed instead, so a malformed record still
// has a hash to compare.
std::string hash_of(const std::string& line) {
  const std::optional<LineHashes> hashes = line_hashes(line);
  return hashes ? hashes->computed : sha256_hex(line);
}

// The exact text the check word is taken over: digest_line writes it and read_digest rebuilds it,
// so a change of spacing or order breaks old digests.
std::string body(const TrailDigest& d) {
  return std::string(version_word) + " " + std::to_string(d.record) + " " + d.first + " " + d.last;
}

std::string check_of(const TrailDigest& d) {
  return sha256_hex(body(d)).substr(0, check_digits);
}

// The word in lower case when it is `digits` hex digits, else nothing.
std::optional<std::string> hex_word(std::string_view word, std::size_t digits) {
  if (word.size() != digits) return std::nullopt;
  std::string out;
  for (const char c : word) {
    // The cast matters: isxdigit is undefined for a negative char, which a typed byte above 127
    // may be.
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

std::optional<TrailDigest> digest_of(const std::vector<std::string>& lines, std::size_t records) {
  // With no records, lines[records - 1] below would index before the first line.
  if (records == 0 || records > lines.size()) return std::nullopt;
  return TrailDigest{records, hash_of(lines[0]).substr(0, digest_first_digits),
                     hash_of(lines[records - 1])};
}

std::string digest_line(const TrailDigest& digest) {
  return body(digest) + " " + check_of(digest);
}

std::variant<TrailDigest, std::string> read_digest(std::string_view line) {
  std::vector<std::string_view> words;
  // Runs of blanks are skipped, so no word is empty and number[0] below is there to read.
  for (std::size_t at = 0; at < line.size();) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  if (words.size() != 5 || words[0] != version_word)
    return std::string("a digest is five words, TRAIL1 RECORD FIRST LAST CHECK");
  TrailDigest d;
  const std::string_view number = words[1];
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), d.record);
  // "12x" stops short of the word's end, a number too big for 64 bits sets the error, and "007"
  // falls to the leading zero.
  if (error != std::errc() || end != number.data() + number.size() || d.record == 0 ||
      number[0] == '0')
    return std::string("the digest's record must be a whole number from 1");
  const std::optional<std::string> first = hex_word(words[2], digest_first_digits);
  const std::optional<std::string> last = hex_word(words[3], 64);
  const std::optional<std::string> check = hex_word(words[4], check_digits);
  if (!first || !last || !check)
    return std::string("the digest's hashes must be 16, 64 and 4 hex digits");
  d.first = *first;
  d.last = *last;
  // The check is computed from the parsed values, already in lower case and one blank apart, so
  // typing in capitals does not fail it.
  if (*check != check_of(d))
    return std::string("the digest does not check: a word of it is mistyped");
  return d;
}

std::optional<AuditFinding> held_to_digest(const std::vector<std::string>& lines,
                                           const TrailDigest& digest) {
  const std::string named = "record " + std::to_string(digest.record);
  if (lines.empty())
    return AuditFinding{0, "digest: the trail holds no record; the digest names " + named};
  // Compared before the length, so that a new, shorter trail is told as begun again and not as
  // cut.
  if (hash_of(lines[0]).substr(0, digest_first_digits) != digest.first)
    return AuditFinding{0,
                        "digest: record 1 is not the first record the digest was taken of: "
                        "the trail was begun again"};
  if (lines.size() < digest.record)
    return AuditFinding{0, "digest: the trail ends at record " + std::to_string(lines.size()) +
                               ", before " + named +
                               " that the digest names: records were "
                               "removed"};
  // The length test above keeps this index in range, given a record from 1. For record 40 of a
  // 45-line trail, lines[39] is compared and the five later ones are left alone.
  if (hash_of(lines[digest.record - 1]) != digest.last)
    return AuditFinding{0, "digest: " + named +
                               " is not the one the digest was taken of: the trail up to it "
                               "was rewritten"};
  return std::nullopt;
}

}  // namespace kastero
