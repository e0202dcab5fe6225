#pragma once
// KASTERO.JNL read by hand, apart from the code under test: whether bytes
// are a whole journal (its mark and its FNV-1a checksum over every byte
// before it but the state), which is what makes recovery act on them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/little_endian.hpp"

namespace kastero::fuzzing {

// The fixed part; the trail's line and the checksum follow it.
inline constexpr std::size_t journal_fixed_size = 288;
inline constexpr std::size_t journal_state_offset = 5;
inline constexpr std::size_t journal_line_length_offset = 284;

// Where the checksum stands, when the bytes are long enough to hold it.
inline std::size_t journal_checksum_offset(const std::vector<unsigned char>& j) {
  if (j.size() < journal_fixed_size) return 0;
  const std::size_t at = journal_fixed_size + load_u32(&j[journal_line_length_offset]);
  return at + 4 <= j.size() && at >= journal_fixed_size ? at : 0;
}

inline uint32_t journal_checksum(const unsigned char* p, std::size_t size) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    if (i != journal_state_offset) h = (h ^ p[i]) * 16777619u;
  }
  return h;
}

inline bool is_whole_journal(const std::vector<unsigned char>& j) {
  const std::size_t at = journal_checksum_offset(j);
  return at != 0 && std::equal(j.begin(), j.begin() + 4, "KJN3") &&
         load_u32(&j[at]) == journal_checksum(j.data(), at);
}

}  // namespace kastero::fuzzing
