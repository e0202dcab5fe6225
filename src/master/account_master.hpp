#pragma once
// One account master record of INITIAL.DAT, and every operation on that
// file. The object is its own buffer: a scan decodes each record into it.
//
// File layout, 100 bytes, little-endian:
//   0  int32   account_no
//   4  char30  holder_name      (NUL-terminated, at most 25 characters)
//  34  char60  holder_address   (NUL-terminated, at most 55 characters)
//  94  2 bytes alignment        (no meaning)
//  96  float32 balance

#include <cstddef>
#include <cstdint>
#include <string>

namespace kastero {

inline constexpr const char* master_file_name = "INITIAL.DAT";

class AccountMaster {
 public:
  static constexpr std::size_t record_size = 100;
  static constexpr std::size_t name_offset = 4;
  static constexpr std::size_t name_width = 30;
  static constexpr std::size_t address_offset = 34;
  static constexpr std::size_t address_width = 60;
  static constexpr std::size_t alignment_offset = 94;
  static constexpr std::size_t balance_offset = 96;

  int32_t account_no = 0;
  char holder_name[name_width] = {};
  char holder_address[address_width] = {};
  unsigned char alignment[2] = {};
  float balance = 0;

  void encode(unsigned char out[record_size]) const;
  void decode(const unsigned char in[record_size]);

  // Reads of INITIAL.DAT; a missing or unreadable file reads as empty.
  int32_t last_account_number();
  int32_t record_position(int32_t account);
  std::string name_of(int32_t account);
  std::string address_of(int32_t account);
  float balance_of(int32_t account);
  int exists(int32_t account);

  // Changes of INITIAL.DAT, each flushed to disk before it returns; each
  // says whether the change was made.
  bool append_record(int32_t account, const char* name, const char* address, float new_balance);
  bool remove_account(int32_t account);
  bool rewrite_balance(int32_t account, float new_balance);
  bool rewrite_name_address(int32_t account, const char* name, const char* address);

  // Views and the modify screen.
  void display_account_box(int32_t account);
  void draw_list_header();
  void show_account_list();
  void modify_account_screen();
};

}  // namespace kastero
