#pragma once
// Reading a folder's data files back, and the date seam, for tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/folder.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "text/today.hpp"

namespace kastero::testing {

std::vector<AccountRecord> master_records(const Folder& folder);  // whole records of INITIAL.DAT
std::vector<LedgerEntry> ledger_entries(const Folder& folder);    // whole entries of KASTERO.DAT
std::string name_text(const AccountRecord& m);
std::string address_text(const AccountRecord& m);
std::string particular_text(const LedgerEntry& e);

// The account's first record as the file holds it, or nothing when it is
// not there or the file cannot be read.
std::optional<AccountRecord> account_on_file(const Folder& folder, int32_t account);
// Its fields, empty or 0 for an account not on file.
std::string name_of(const Folder& folder, int32_t account);
std::string address_of(const Folder& folder, int32_t account);
float balance_of(const Folder& folder, int32_t account);
int exists(const Folder& folder, int32_t account);
// Its 1-based place in the file, 0 for an account not on file.
int32_t record_position(const Folder& folder, int32_t account);
// The number of the last whole record, 0 for none or an unreadable file.
int32_t last_account_number(const Folder& folder);
// The account's record changed in place; false when it is not on file.
bool rewrite_balance(const Folder& folder, int32_t account, float balance);
bool rewrite_name_address(const Folder& folder, int32_t account, const std::string& name,
                          const std::string& address);

// Accounts 1 (ASHA, 1 MAIN ROAD, 500) and 2 (BIMAL, 2 HILL LANE, 800),
// both opened on 1/1/1997 with their opening entries: the book most screen
// and save tests start from. False when the files could not be written.
[[nodiscard]] bool open_two_accounts(const Folder& folder);

// Sets the date every screen reads, for the life of the object.
class FixedDate {
 public:
  FixedDate(int day, int month, int year) { set(day, month, year); }
  ~FixedDate() { set_date_source({}); }
  FixedDate(const FixedDate&) = delete;
  FixedDate& operator=(const FixedDate&) = delete;
  void set(int day, int month, int year) {
    const Date d{.day = day, .month = month, .year = year};
    set_date_source([d] { return d; });
  }
};

}  // namespace kastero::testing
