/*
 * Gives tests the data files' contents as plain values, so that a failed lookup compares as empty
 * or 0. Whole-file readers decode the raw bytes in file order, while the per-account helpers
 * search the master file anew at each call and so see what a screen has just written. Changes go
 * through rewrite, which finds the record, edits a copy and writes it at the position found.
 */
#include "support/records.hpp"

#include "support/temp_dir.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero::testing {

namespace {

// Steps through the bytes one record at a time and leaves out a partial one at the tail: with
// 100-byte records, 250 bytes give those at 0 and 100.
template <typename Record, typename Decode>
std::vector<Record> whole_records(const Folder& folder, const char* file, Decode decode) {
  const Bytes bytes = read_bytes(folder.path(file));
  std::vector<Record> out;
  // The sum on the left also holds for a file shorter than one record, where subtracting from the
  // unsigned length would wrap round.
  for (std::size_t at = 0; at + Record::size <= bytes.size(); at += Record::size)
    out.push_back(decode(bytes.data() + at));
  return out;
}

}  // namespace

std::vector<AccountRecord> master_records(const Folder& folder) {
  return whole_records<AccountRecord>(folder, master_file_name, decode_account);
}
std::vector<LedgerEntry> ledger_entries(const Folder& folder) {
  return whole_records<LedgerEntry>(folder, ledger_file_name, decode_entry);
}

std::string name_text(const AccountRecord& m) {
  return m.name();
}
std::string address_text(const AccountRecord& m) {
  return m.address();
}
std::string particular_text(const LedgerEntry& e) {
  return e.particular_text();
}

std::optional<AccountRecord> account_on_file(const Folder& folder, int32_t account) {
  AccountRecord record;
  if (find_master_record(folder, account, record) != Lookup::found) return std::nullopt;
  return record;
}

std::string name_of(const Folder& folder, int32_t account) {
  const auto record = account_on_file(folder, account);
  return record ? record->name() : "";
}
std::string address_of(const Folder& folder, int32_t account) {
  const auto record = account_on_file(folder, account);
  return record ? record->address() : "";
}
// A zero balance and an absent account look the same here; exists tells them apart.
float balance_of(const Folder& folder, int32_t account) {
  const auto record = account_on_file(folder, account);
  return record ? record->balance : 0;
}
int exists(const Folder& folder, int32_t account) {
  return account_on_file(folder, account) ? 1 : 0;
}
int32_t record_position(const Folder& folder, int32_t account) {
  AccountRecord record;
  int32_t position = 0;
  return find_master_record(folder, account, record, &position) == Lookup::found ? position : 0;
}
int32_t last_account_number(const Folder& folder) {
  return kastero::last_account_number(folder).value_or(0);
}

// Each write runs only if the one before it succeeded, so false can leave accounts without their
// opening entries.
bool open_two_accounts(const Folder& folder) {
  const Date opened{.day = 1, .month = 1, .year = 1997};
  return append_master_record(folder, make_account(1, "ASHA", "1 MAIN ROAD", 500)) &&
         append_master_record(folder, make_account(2, "BIMAL", "2 HILL LANE", 800)) &&
         append_ledger_entry(folder, make_entry(1, opened, 'D', "INITIAL", 0, 500, 500)) &&
         append_ledger_entry(folder, make_entry(2, opened, 'D', "INITIAL", 0, 800, 800));
}

namespace {

// The change touches only the copy, because rewrite_master_record takes the record as it was found
// beside the new one. False also covers a failed write.
template <typename Change>
bool rewrite(const Folder& folder, int32_t account, Change change) {
  AccountRecord before;
  int32_t position = 0;
  if (find_master_record(folder, account, before, &position) != Lookup::found) return false;
  AccountRecord after = before;
  change(after);
  return rewrite_master_record(folder, position, after, before);
}

}  // namespace

bool rewrite_balance(const Folder& folder, int32_t account, float balance) {
  return rewrite(folder, account, [&](AccountRecord& r) { r.balance = balance; });
}
bool rewrite_name_address(const Folder& folder, int32_t account, const std::string& name,
                          const std::string& address) {
  return rewrite(folder, account, [&](AccountRecord& r) { set_name_address(r, name, address); });
}

}  // namespace kastero::testing
