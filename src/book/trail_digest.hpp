#pragma once
// A digest of the audit trail: one line that names the trail's last record
// and that record's hash, for a manager to copy onto the day's till sheet
// and type back to `kastero-files audit --digest`. Through the chain the
// last record's hash holds every record before it; the first record's
// tells a trail begun again from one rewritten.
//
//   TRAIL1 RECORD FIRST LAST CHECK
//
// TRAIL1 the version; RECORD the last record's number (decimal, from 1, no
// leading zero); FIRST the first 16 hex digits of record 1's hash; LAST
// the 64 hex digits of record RECORD's hash; CHECK the first 4 hex digits
// of the SHA-256 of "TRAIL1 RECORD FIRST LAST" (one blank apart, hex in
// lower case), so that a digest mistyped is told as such and not taken for
// a trail rewritten. Read back, hex may be in either case and words parted
// by any blanks.
//
// A record's hash is the one its line should carry (computed, not read
// from it), so that a line changed with its hash kept still breaks the
// digest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "book/audit_check.hpp"

namespace kastero {

inline constexpr std::size_t digest_first_digits = 16;

struct TrailDigest {
  uint64_t record = 0;
  std::string first;  // 16 hex digits, lower case
  std::string last;   // 64 hex digits, lower case
};

// The digest of the trail that ends with the first `records` lines;
// nothing for none.
std::optional<TrailDigest> digest_of(const std::vector<std::string>& lines, std::size_t records);

std::string digest_line(const TrailDigest& digest);

// A digest read back, or what is wrong with it.
std::variant<TrailDigest, std::string> read_digest(std::string_view line);

// Whether the trail up to the digest's record is the one it was taken of:
// nothing when it is, else the one finding that tells how it is not.
std::optional<AuditFinding> held_to_digest(const std::vector<std::string>& lines,
                                           const TrailDigest& digest);

}  // namespace kastero
