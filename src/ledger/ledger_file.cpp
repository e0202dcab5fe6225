// The two operations that change KASTERO.DAT.

#include <cstring>

#include "files/record_append.hpp"
#include "files/record_removal.hpp"
#include "files/record_text.hpp"
#include "ledger/ledger_entry.hpp"

namespace kastero {

bool LedgerEntry::append_entry(int32_t account, int32_t entry_day, int32_t entry_month,
                               int32_t entry_year, char entry_kind, const char* entry_particular,
                               float entry_interest, float entry_amount, float entry_balance) {
  account_no = account;
  day = entry_day;
  month = entry_month;
  year = entry_year;
  kind = entry_kind;
  std::memset(particular, 0, sizeof particular);
  std::memset(alignment, 0, sizeof alignment);
  store_text(particular, particular_width, entry_particular);
  interest = entry_interest;
  amount = entry_amount;
  balance = entry_balance;
  unsigned char record[record_size];
  encode(record);
  return append_whole_record(ledger_file_name, record, record_size);
}

bool LedgerEntry::remove_entries(int32_t account) {
  return remove_account_records(ledger_file_name, record_size, account);
}

}  // namespace kastero
