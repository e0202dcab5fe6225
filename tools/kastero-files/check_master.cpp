// check, first pass: each record of INITIAL.DAT as the counter writes it.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "check.hpp"
#include "master/master_file.hpp"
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

void check_record(const AccountRecord& m, long record, Findings& findings) {
  if (m.account_no < 1)
    findings.add(DataFile::master, record,
                 "account number " + std::to_string(m.account_no) + " is below 1");
  check_text(m.holder_name, AccountRecord::name_width, name_limit, "name", record, findings);
  check_text(m.holder_address, AccountRecord::address_width, address_limit, "address", record,
             findings);
  if (!std::isfinite(m.balance))
    findings.add(DataFile::master, record, "balance is " + exact_money(m.balance));
  else if (m.balance < 0)
    findings.add(DataFile::master, record, "balance " + exact_money(m.balance) + " is negative");
}

// Numbers increase along the file. A number seen before is a repeat,
// which no lookup ever reaches; any other step down is out of order.
void check_order(std::vector<MasterAccount>& records, Findings& findings) {
  const auto step_down = [](const MasterAccount& a, const MasterAccount& b) {
    return b.account <= a.account;
  };
  if (std::adjacent_find(records.begin(), records.end(), step_down) == records.end()) return;
  // The record that has each number first, for the repeats: in the order of
  // the numbers, each record after the first of its number.
  std::vector<long> first_of(records.size());
  std::vector<std::size_t> by_number(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) first_of[i] = static_cast<long>(i) + 1;
  for (std::size_t i = 0; i < records.size(); ++i) by_number[i] = i;
  std::stable_sort(by_number.begin(), by_number.end(), [&](std::size_t a, std::size_t b) {
    return records[a].account < records[b].account;
  });
  for (std::size_t k = 1; k < by_number.size(); ++k) {
    const std::size_t i = by_number[k], before = by_number[k - 1];
    if (records[i].account == records[before].account) {
      first_of[i] = first_of[before];
      records[i].repeated = true;
    }
  }
  for (std::size_t i = 1; i < records.size(); ++i) {
    const MasterAccount& r = records[i];
    const long record = static_cast<long>(i) + 1;
    if (r.repeated)
      findings.add(DataFile::master, record,
                   "account " + std::to_string(r.account) + " again; record " +
                       std::to_string(first_of[i]) + " has it first");
    else if (step_down(records[i - 1], r))
      findings.add(DataFile::master, record,
                   "account " + std::to_string(r.account) + " is not above account " +
                       std::to_string(records[i - 1].account) + " of record " +
                       std::to_string(record - 1));
  }
}

}  // namespace

MasterScan check_master_file(const RecordFile& file, Findings& findings) {
  MasterScan scan;
  AccountRecord m;
  scan.file =
      scan_records(file, AccountRecord::size, [&](const unsigned char* record, long number) {
        m = decode_account(record);
        check_record(m, number, findings);
        scan.records.push_back({m.account_no, m.balance, false});
      });
  check_file_end(DataFile::master, scan.file, findings);
  check_order(scan.records, findings);
  return scan;
}

}  // namespace kastero::back_office
