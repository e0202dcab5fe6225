#pragma once
// Reading the data files back, and the date seam, for screen tests.

#include <string>
#include <vector>

#include "console/text_date.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_master.hpp"

namespace kastero::testing {

std::vector<AccountMaster> master_records();  // whole records of INITIAL.DAT
std::vector<LedgerEntry> ledger_entries();    // whole entries of KASTERO.DAT

std::string name_text(const AccountMaster& m);
std::string address_text(const AccountMaster& m);
std::string particular_text(const LedgerEntry& e);

// Sets the date every screen reads, for the life of the object.
class FixedDate {
 public:
  FixedDate(int day, int month, int year) { set(day, month, year); }
  ~FixedDate() { set_date_source({}); }
  FixedDate(const FixedDate&) = delete;
  FixedDate& operator=(const FixedDate&) = delete;
  void set(int day, int month, int year) {
    TextDate d{year, static_cast<int8_t>(day), static_cast<int8_t>(month)};
    set_date_source([d] { return d; });
  }
};

}  // namespace kastero::testing
