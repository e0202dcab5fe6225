#pragma once
// FRAGMENTS.DAT written by hand, apart from the code under test: the bytes
// of one entry as the layout in files/fragments.hpp puts them.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/fragments.hpp"
#include "files/little_endian.hpp"

namespace kastero::fuzzing {

inline std::vector<unsigned char> fragment_entry_bytes(const KeptFragment& f) {
  const std::size_t name_at = 28, bytes_at = name_at + f.file.size();
  const std::size_t sum_at = bytes_at + f.bytes.size();
  std::vector<unsigned char> e(sum_at + 4);
  std::memcpy(e.data(), "KFRG", 4);
  store_u64(&e[4], f.time);
  store_u64(&e[12], f.offset);
  store_u32(&e[20], static_cast<uint32_t>(f.file.size()));
  store_u32(&e[24], static_cast<uint32_t>(f.bytes.size()));
  std::copy(f.file.begin(), f.file.end(), e.begin() + static_cast<std::ptrdiff_t>(name_at));
  std::copy(f.bytes.begin(), f.bytes.end(), e.begin() + static_cast<std::ptrdiff_t>(bytes_at));
  uint32_t h = 2166136261u;  // FNV-1a
  for (std::size_t i = 0; i < sum_at; ++i) h = (h ^ e[i]) * 16777619u;
  store_u32(&e[sum_at], h);
  return e;
}

inline bool same_fragment(const KeptFragment& a, const KeptFragment& b) {
  return a.file == b.file && a.offset == b.offset && a.time == b.time && a.bytes == b.bytes;
}

}  // namespace kastero::fuzzing
