/*
 * Converts fixed-width numbers to and from bytes. The unsigned 32-bit pair does the byte work:
 * signed and float values pass their bit patterns through it, and 64-bit values use it twice, low
 * half first. Lengths are not checked, so callers must provide four bytes, or eight for 64 bits.
 */
#pragma once
// Little-endian fields of the record files, by shifts, whatever the host.

#include <bit>
#include <cstdint>

namespace kastero {

inline std::uint32_t load_u32(const unsigned char* p) {
  // Widened before shifting, since a byte promoted to int could reach the sign bit at 24. Bytes 01
  // 02 00 00 give 513.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void store_u32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline std::int32_t load_i32(const unsigned char* p) {
  return std::bit_cast<std::int32_t>(load_u32(p));
}
inline void store_i32(unsigned char* p, std::int32_t v) {
  store_u32(p, std::bit_cast<std::uint32_t>(v));
}

inline float load_f32(const unsigned char* p) {
  return std::bit_cast<float>(load_u32(p));
}
inline void store_f32(unsigned char* p, float v) {
  store_u32(p, std::bit_cast<std::uint32_t>(v));
}

inline std::uint64_t load_u64(const unsigned char* p) {
  // The high half is widened first; a 32-bit value cannot be shifted by 32.
  return std::uint64_t{load_u32(p)} | std::uint64_t{load_u32(p + 4)} << 32;
}
inline void store_u64(unsigned char* p, std::uint64_t v) {
  store_u32(p, static_cast<std::uint32_t>(v));
  store_u32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Both record files carry the account number in their first four bytes.
inline std::int32_t record_account(const unsigned char* record) {
  return load_i32(record);
}

}  // namespace kastero
