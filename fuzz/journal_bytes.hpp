#pragma once
// KASTERO.JNL read by hand, apart from the code under test: whether bytes
// hold a whole record where the log's header says its saves to be carried
// out begin (the header's mark and FNV-1a checksum, then the record's mark,
// the header's generation and its checksum over every byte before it but
// the state), which is what makes recovery act on them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/little_endian.hpp"

namespace kastero::fuzzing {

inline constexpr std::size_t log_header_size = 32;
inline constexpr std::size_t log_applied_offset = 16;
inline constexpr std::size_t log_header_checksum_offset = 28;
// A record's fixed part; the trail's line and the checksum follow it.
inline constexpr std::size_t journal_fixed_size = 296;
inline constexpr std::size_t journal_state_offset = 5;
inline constexpr std::size_t journal_generation_offset = 8;
inline constexpr std::size_t journal_line_length_offset = 292;

inline uint32_t fnv(const unsigned char* p, std::size_t size, std::size_t skipped) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    if (i != skipped) h = (h ^ p[i]) * 16777619u;
  }
  return h;
}

inline bool is_log_header(const std::vector<unsigned char>& j) {
  return j.size() >= log_header_size && std::equal(j.begin(), j.begin() + 4, "KJL4") &&
         load_u32(&j[log_header_checksum_offset]) ==
             fnv(j.data(), log_header_checksum_offset, log_header_checksum_offset) &&
         load_u64(&j[log_applied_offset]) >= log_header_size;
}

// Where the record the header points at begins, when it has room for its
// fixed part; 0 if not.
inline std::size_t journal_record_offset(const std::vector<unsigned char>& j) {
  if (j.size() < log_header_size) return 0;
  const uint64_t at = load_u64(&j[log_applied_offset]);
  if (at < log_header_size || at > j.size() || j.size() - at < journal_fixed_size) return 0;
  return static_cast<std::size_t>(at);
}

// Where the record's checksum stands, when the bytes are long enough to
// hold it; 0 if not.
inline std::size_t journal_checksum_offset(const std::vector<unsigned char>& j) {
  const std::size_t rec = journal_record_offset(j);
  if (rec == 0) return 0;
  const uint64_t at =
      uint64_t{rec} + journal_fixed_size + load_u32(&j[rec + journal_line_length_offset]);
  return at + 4 <= j.size() ? static_cast<std::size_t>(at) : 0;
}

inline uint32_t journal_checksum(const std::vector<unsigned char>& j, std::size_t rec,
                                 std::size_t at) {
  return fnv(j.data() + rec, at - rec, journal_state_offset);
}

inline bool is_whole_journal(const std::vector<unsigned char>& j) {
  if (!is_log_header(j)) return false;
  const std::size_t rec = journal_record_offset(j);
  const std::size_t at = journal_checksum_offset(j);
  return at != 0 &&
         std::equal(j.begin() + static_cast<std::ptrdiff_t>(rec),
                    j.begin() + static_cast<std::ptrdiff_t>(rec) + 4, "KJR4") &&
         load_u64(&j[rec + journal_generation_offset]) == load_u64(&j[8]) &&
         load_u32(&j[at]) == journal_checksum(j, rec, at);
}

}  // namespace kastero::fuzzing
