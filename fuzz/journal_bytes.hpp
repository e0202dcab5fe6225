#pragma once
// KASTERO.JNL read by hand, apart from the code under test: whether bytes
// are a whole journal (its mark and its FNV-1a checksum), which is what
// makes recovery act on them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/little_endian.hpp"

namespace kastero::fuzzing {

inline constexpr std::size_t journal_size = 136;
inline constexpr std::size_t journal_checksum_offset = 132;

inline uint32_t fnv1a(const unsigned char* p, std::size_t n) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

inline bool is_whole_journal(const std::vector<unsigned char>& j) {
  return j.size() >= journal_size && std::equal(j.begin(), j.begin() + 4, "KJN1") &&
         load_u32(&j[journal_checksum_offset]) == fnv1a(j.data(), journal_checksum_offset);
}

}  // namespace kastero::fuzzing
