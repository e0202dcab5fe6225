#include "support/records.hpp"

#include <cstring>

#include "support/temp_dir.hpp"

namespace kastero::testing {

namespace {
template <typename Record>
std::vector<Record> whole_records(const char* file) {
  Bytes bytes = read_bytes(file);
  std::vector<Record> out;
  for (std::size_t at = 0; at + Record::record_size <= bytes.size(); at += Record::record_size) {
    Record r;
    r.decode(bytes.data() + at);
    out.push_back(r);
  }
  return out;
}

std::string field_text(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}
}  // namespace

std::vector<AccountMaster> master_records() {
  return whole_records<AccountMaster>(master_file_name);
}
std::vector<LedgerEntry> ledger_entries() {
  return whole_records<LedgerEntry>(ledger_file_name);
}

std::string name_text(const AccountMaster& m) {
  return field_text(m.holder_name, AccountMaster::name_width);
}
std::string address_text(const AccountMaster& m) {
  return field_text(m.holder_address, AccountMaster::address_width);
}
std::string particular_text(const LedgerEntry& e) {
  return field_text(e.particular, LedgerEntry::particular_width);
}

}  // namespace kastero::testing
