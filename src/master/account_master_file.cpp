// The operations on INITIAL.DAT. Every read goes through one scan that
// decodes into the object only the record it answers from.

#include <cstring>

#include "files/file_system.hpp"
#include "files/little_endian.hpp"
#include "files/open_file.hpp"
#include "files/record_append.hpp"
#include "files/record_removal.hpp"
#include "files/record_rewrite.hpp"
#include "files/record_scanner.hpp"
#include "files/record_text.hpp"
#include "master/account_master.hpp"

namespace kastero {

namespace {

struct Lookup {
  int32_t position;  // of the record found, else the count of whole records
  bool found;
};

// The first record of the account; the object holds it afterwards, or the
// last record read when there is none.
Lookup find(AccountMaster& master, int32_t account) {
  RecordScanner scan(master_file_name, AccountMaster::record_size);
  int32_t count = 0;
  const unsigned char* last = nullptr;
  while (const unsigned char* record = scan.next()) {
    ++count;
    last = record;
    if (record_account(record) == account) {
      master.decode(record);
      return {count, true};
    }
  }
  if (last != nullptr) master.decode(last);
  return {count, false};
}

}  // namespace

int32_t AccountMaster::last_account_number() {
  FileSystem& fs = file_system();
  OpenFile file(master_file_name, OpenMode::read);
  if (!file.ok()) return 0;
  std::int64_t length = fs.size(file.handle());
  if (length < static_cast<std::int64_t>(record_size)) return 0;
  std::uint64_t records = static_cast<std::uint64_t>(length) / record_size;
  if (!fs.seek(file.handle(), (records - 1) * record_size)) return 0;
  unsigned char record[record_size];
  std::size_t got = 0;
  while (got < record_size) {
    std::ptrdiff_t n = fs.read(file.handle(), record + got, record_size - got);
    if (n <= 0) return 0;
    got += static_cast<std::size_t>(n);
  }
  decode(record);
  return account_no;
}

int32_t AccountMaster::record_position(int32_t account) {
  return find(*this, account).position;
}

std::string AccountMaster::name_of(int32_t account) {
  if (!find(*this, account).found) return std::string();
  return load_text(holder_name, name_width);
}

std::string AccountMaster::address_of(int32_t account) {
  if (!find(*this, account).found) return std::string();
  return load_text(holder_address, address_width);
}

float AccountMaster::balance_of(int32_t account) {
  if (!find(*this, account).found) return 0;
  return balance;
}

int AccountMaster::exists(int32_t account) {
  return find(*this, account).found ? 1 : 0;
}

bool AccountMaster::append_record(int32_t account, const char* name, const char* address,
                                  float new_balance) {
  account_no = account;
  std::memset(holder_name, 0, sizeof holder_name);
  std::memset(holder_address, 0, sizeof holder_address);
  std::memset(alignment, 0, sizeof alignment);
  store_text(holder_name, name_width, name);
  store_text(holder_address, address_width, address);
  balance = new_balance;
  unsigned char record[record_size];
  encode(record);
  return append_whole_record(master_file_name, record, record_size);
}

bool AccountMaster::remove_account(int32_t account) {
  return remove_account_records(master_file_name, record_size, account);
}

namespace {

// Finds the account's record, lets `change` alter the object, and writes
// the record back in place: every byte not changed stays as it was read.
template <class Change>
bool rewrite(AccountMaster& master, int32_t account, Change change) {
  Lookup at = find(master, account);
  if (!at.found) return false;
  unsigned char old_record[AccountMaster::record_size];
  master.encode(old_record);
  change();
  unsigned char new_record[AccountMaster::record_size];
  master.encode(new_record);
  return rewrite_whole_record(master_file_name, static_cast<std::uint64_t>(at.position - 1),
                              new_record, old_record, AccountMaster::record_size);
}

}  // namespace

bool AccountMaster::rewrite_balance(int32_t account, float new_balance) {
  return rewrite(*this, account, [&] { balance = new_balance; });
}

bool AccountMaster::rewrite_name_address(int32_t account, const char* name, const char* address) {
  return rewrite(*this, account, [&] {
    store_text(holder_name, name_width, name);
    store_text(holder_address, address_width, address);
  });
}

}  // namespace kastero
