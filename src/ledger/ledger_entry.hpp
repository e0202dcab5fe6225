#pragma once
// One entry of the ledger KASTERO.DAT, the operations on that file, the
// interest rule and the screens that work on the ledger. The object is its
// own buffer: a scan decodes each entry into it.
//
// File layout, 44 bytes, little-endian:
//   0  int32   account_no
//   4  char12  particular  (NUL-terminated, at most 10 characters)
//  16  int32   day
//  20  int32   month
//  24  int32   year
//  28  char    kind        ('D' deposit, 'W' withdrawal)
//  29  3 bytes alignment   (no meaning)
//  32  float32 interest
//  36  float32 amount
//  40  float32 balance

#include <cstddef>
#include <cstdint>

#include "files/record_removal.hpp"  // scratch_file_name, shared with the master file

namespace kastero {

inline constexpr const char* ledger_file_name = "KASTERO.DAT";

class LedgerEntry {
 public:
  static constexpr std::size_t record_size = 44;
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

  void encode(unsigned char out[record_size]) const;
  void decode(const unsigned char in[record_size]);

  // Blanks the row from the column to the right edge.
  void erase_row(int32_t column, int32_t row);

  // Changes of KASTERO.DAT, each flushed to disk before it returns; each
  // says whether the change was made.
  bool append_entry(int32_t account, int32_t entry_day, int32_t entry_month, int32_t entry_year,
                    char entry_kind, const char* entry_particular, float entry_interest,
                    float entry_amount, float entry_balance);
  bool remove_entries(int32_t account);

  // Day steps from the start date to the end date on a calendar whose
  // February always has 28 days; -1 when there is no count (a start date
  // that is no date, or one after the end date).
  int32_t days_between(int32_t start_day, int32_t start_month, int32_t start_year, int32_t end_day,
                       int32_t end_month, int32_t end_year);
  // 2% of the balance for every whole 30 days since the account's first entry.
  float interest_due(int32_t account, float last_balance);

  void draw_statement_header(int32_t account);
  void statement_screen();
  void open_account_screen();
  void transaction_screen();
  void close_account_screen();
};

}  // namespace kastero
