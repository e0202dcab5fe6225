#pragma once
// One account record of INITIAL.DAT: a plain value and its codec.
//
// File layout, 100 bytes, little-endian:
//   0  int32   account_no
//   4  char30  holder_name      (NUL-terminated, at most 25 characters)
//  34  char60  holder_address   (NUL-terminated, at most 55 characters)
//  94  2 bytes alignment        (no meaning, kept as read)
//  96  float32 balance

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kastero {

struct AccountRecord {
  static constexpr std::size_t size = 100;
  static constexpr std::size_t name_offset = 4;
  static constexpr std::size_t name_width = 30;
  static constexpr std::size_t address_offset = 34;
  static constexpr std::size_t address_width = 60;
  static constexpr std::size_t alignment_offset = 94;
  static constexpr std::size_t balance_offset = 96;

  int32_t account_no = 0;
  // The whole fields, bytes after the NUL included: a rewrite keeps them.
  char holder_name[name_width] = {};
  char holder_address[address_width] = {};
  unsigned char alignment[2] = {};
  float balance = 0;

  std::string name() const;     // up to the first NUL
  std::string address() const;  // up to the first NUL
};

void encode(const AccountRecord& record, unsigned char out[AccountRecord::size]);
AccountRecord decode_account(const unsigned char in[AccountRecord::size]);

// A new record: the texts cut to fit, every byte after their NUL zero.
AccountRecord make_account(int32_t account, std::string_view name, std::string_view address,
                           float balance);
// New texts over the old ones; the bytes after each new NUL stay as they were.
void set_name_address(AccountRecord& record, std::string_view name, std::string_view address);

}  // namespace kastero
