#pragma once
// Master records written byte by byte, for names the screens could never
// have stored: control bytes, or no NUL within the field.

#include <cstdint>
#include <string_view>

#include "support/temp_dir.hpp"

namespace kastero::testing {

// Offsets as the file has them: number at 0, name at 4 (30 bytes),
// address at 34 (60 bytes), balance at 96, all little-endian.
inline Bytes raw_master_record(int32_t account, std::string_view name, std::string_view address,
                               uint32_t balance_bits) {
  Bytes r(100, 0);
  const auto number = static_cast<uint32_t>(account);
  for (int i = 0; i < 4; ++i) {
    r[static_cast<std::size_t>(i)] = static_cast<unsigned char>(number >> (8 * i));
    r[static_cast<std::size_t>(96 + i)] = static_cast<unsigned char>(balance_bits >> (8 * i));
  }
  for (std::size_t i = 0; i < name.size() && i < 30; ++i)
    r[4 + i] = static_cast<unsigned char>(name[i]);
  for (std::size_t i = 0; i < address.size() && i < 60; ++i)
    r[34 + i] = static_cast<unsigned char>(address[i]);
  return r;
}

inline constexpr uint32_t one_million_bits = 0x49742400;   // 1000000.0f
inline constexpr uint32_t five_hundred_bits = 0x43FA0000;  // 500.0f

}  // namespace kastero::testing
