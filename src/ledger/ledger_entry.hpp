#pragma once
// One entry of the ledger KASTERO.DAT: a plain value and its codec.
//
// File layout, 44 bytes, little-endian:
//   0  int32   account_no
//   4  char12  particular  (NUL-terminated, at most 10 characters)
//  16  int32   day
//  20  int32   month
//  24  int32   year
//  28  char    kind        ('D' deposit, 'W' withdrawal)
//  29  3 bytes alignment   (no meaning, kept as read)
//  32  float32 interest
//  36  float32 amount
//  40  float32 balance

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/date.hpp"

namespace kastero {

struct LedgerEntry {
  static constexpr std::size_t size = 44;
  static constexpr std::size_t particular_offset = 4;
  static constexpr std::size_t particular_width = 12;
  static constexpr std::size_t day_offset = 16;
  static constexpr std::size_t month_offset = 20;
  static constexpr std::size_t year_offset = 24;
  static constexpr std::size_t kind_offset = 28;
  static constexpr std::size_t alignment_offset = 29;
  static constexpr std::size_t interest_offset = 32;
  static constexpr std::size_t amount_offset = 36;
  static constexpr std::size_t balance_offset = 40;

  int32_t account_no = 0;
  char particular[particular_width] = {};
  int32_t day = 0;
  int32_t month = 0;
  int32_t year = 0;
  char kind = 0;
  unsigned char alignment[3] = {};
  float interest = 0;
  float amount = 0;
  float balance = 0;

  std::string particular_text() const;  // up to the first NUL
  Date date() const { return Date{.day = day, .month = month, .year = year}; }
};

void encode(const LedgerEntry& entry, unsigned char out[LedgerEntry::size]);
LedgerEntry decode_entry(const unsigned char in[LedgerEntry::size]);

// A new entry: the particular cut to fit, every byte after its NUL zero.
LedgerEntry make_entry(int32_t account, Date date, char kind, std::string_view particular,
                       float interest, float amount, float balance);

}  // namespace kastero
