// check, first pass: each record of INITIAL.DAT as the counter writes it.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "check.hpp"
#include "files/record_scanner.hpp"
#include "master/account_master.hpp"
#include "money_text.hpp"

namespace kastero::back_office {

namespace {

constexpr std::size_t name_limit = 25;
constexpr std::size_t address_limit = 55;

void check_text(const char* field, std::size_t width, std::size_t limit, const char* what,
                long record, Findings& findings) {
  const void* nul = std::memchr(field, 0, width);
  if (nul == nullptr) {
    findings.add(DataFile::master, record,
                 std::string(what) + " has no NUL within its " + std::to_string(width) + " bytes");
    return;
  }
  const auto length = static_cast<std::size_t>(static_cast<const char*>(nul) - field);
  if (length > limit)
    findings.add(DataFile::master, record,
                 std::string(what) + " is " + std::to_string(length) +
                     " characters long, more than " + std::to_string(limit));
}

void check_record(const AccountMaster& m, long record, Findings& findings) {
  if (m.account_no < 1)
    findings.add(DataFile::master, record,
                 "account number " + std::to_string(m.account_no) + " is below 1");
  check_text(m.holder_name, AccountMaster::name_width, name_limit, "name", record, findings);
  check_text(m.holder_address, AccountMaster::address_width, address_limit, "address", record,
             findings);
  if (!std::isfinite(m.balance))
    findings.add(DataFile::master, record, "balance is " + exact_money(m.balance));
  else if (m.balance < 0)
    findings.add(DataFile::master, record, "balance " + exact_money(m.balance) + " is negative");
}

// Numbers increase along the file. A number seen before is a duplicate,
// which no lookup ever reaches; any other step down is out of order.
void check_order(const std::vector<MasterAccount>& records, MasterScan& scan, Findings& findings) {
  // For each record, the record that has its number first (itself if none).
  std::vector<long> first_of(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) first_of[i] = records[i].record;
  const bool increasing = std::adjacent_find(records.begin(), records.end(), [](auto& a, auto& b) {
                            return b.account <= a.account;
                          }) == records.end();
  if (!increasing) {
    std::vector<std::size_t> by_number(records.size());
    for (std::size_t i = 0; i < by_number.size(); ++i) by_number[i] = i;
    std::stable_sort(by_number.begin(), by_number.end(), [&](std::size_t a, std::size_t b) {
      return records[a].account < records[b].account;
    });
    for (std::size_t k = 1; k < by_number.size(); ++k) {
      const std::size_t i = by_number[k], before = by_number[k - 1];
      if (records[i].account == records[before].account) first_of[i] = first_of[before];
    }
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    const MasterAccount& r = records[i];
    if (first_of[i] != r.record) {
      findings.add(DataFile::master, r.record,
                   "account " + std::to_string(r.account) + " again; record " +
                       std::to_string(first_of[i]) + " has it first");
      continue;
    }
    if (i > 0 && r.account <= records[i - 1].account)
      findings.add(DataFile::master, r.record,
                   "account " + std::to_string(r.account) + " is not above account " +
                       std::to_string(records[i - 1].account) + " of record " +
                       std::to_string(records[i - 1].record));
    scan.accounts.push_back(r);
  }
}

}  // namespace

MasterScan check_master_file(const std::string& path, Findings& findings) {
  MasterScan scan;
  std::vector<MasterAccount> records;
  {
    RecordScanner file(path.c_str(), AccountMaster::record_size);
    AccountMaster m;
    while (const unsigned char* bytes = file.next()) {
      m.decode(bytes);
      const long record = ++scan.file.records;
      check_record(m, record, findings);
      records.push_back({m.account_no, record, m.balance});
    }
    scan.file.present = !file.missing();
    scan.file.readable = !file.failed();
    check_file_end(DataFile::master, scan.file, file.fragment_bytes(), findings);
  }
  check_order(records, scan, findings);
  return scan;
}

}  // namespace kastero::back_office
