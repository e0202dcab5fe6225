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

inline constexpr std::size_t journal_size = 280;
inline constexpr std::size_t journal_state_offset = 5;
inline constexpr std::size_t journal_checksum_offset = 276;

inline uint32_t journal_checksum(const unsigned char* p) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < journal_checksum_offset; ++i) {
    if (i != journal_state_offset) h = (h ^ p[i]) * 16777619u;
  }
  return h;
}

inline bool is_whole_journal(const std::vector<unsigned char>& j) {
  return j.size() >= journal_size && std::equal(j.begin(), j.begin() + 4, "KJN2") &&
         load_u32(&j[journal_checksum_offset]) == journal_checksum(j.data());
}

}  // namespace kastero::fuzzing
