// check, first pass: each record of INITIAL.DAT as the counter writes it.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "check.hpp"
#include "files/little_endian.hpp"
#include "master/master_file.hpp"
#include "money_text.hpp"

namespace kastero::back_office {

namespace {

// Below this much of the file for each, a thread costs more than it saves.
constexpr std::int64_t least_bytes_per_thread = std::int64_t{2} << 20;

constexpr std::size_t name_limit = 25;
constexpr std::size_t address_limit = 55;
static_assert(name_limit < AccountRecord::name_width &&
              address_limit < AccountRecord::address_width);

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

// A NUL among the first N bytes of a text field, eight at a time.
template <std::size_t N>
bool ends_within(const unsigned char* field) {
  static_assert(N >= 8);
  const auto has_zero = [](uint64_t v) {
    return ((v - 0x0101010101010101u) & ~v & 0x8080808080808080u) != 0;
  };
  bool found = has_zero(load_u64(field + N - 8));
  for (std::size_t i = 0; i + 8 < N; i += 8) found |= has_zero(load_u64(field + i));
  return found;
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

// The records in [first, end) and, for the last range, the fragment after them.
struct Range {
  uint64_t first = 0, end = 0;
  std::size_t tail = 0;  // bytes after `end` to read: the file's fragment
  long records = 0;      // whole records read from `first` without a gap
  bool whole = false;    // all of it read
  bool failed = false;   // a read failed
  std::size_t fragment = 0;
  Findings found;
};

// One thread's range of the file, read in blocks of whole records.
void check_range(const RecordFile& file, int handle, Range& range,
                 std::vector<MasterAccount>& records) {
  constexpr std::size_t block_records = 2621;  // about 256 KiB
  StretchReader source(file, handle, block_records * AccountRecord::size);
  for (uint64_t at = range.first; at < range.end || (at == range.end && range.tail > 0);) {
    const uint64_t count = std::min<uint64_t>(range.end - at, block_records);
    const std::size_t wanted = static_cast<std::size_t>(count) * AccountRecord::size +
                               (at + count == range.end ? range.tail : 0);
    std::size_t got = 0;
    bool failed = false;
    const unsigned char* bytes = source.read(at * AccountRecord::size, wanted, got, failed);
    const std::size_t n = got / AccountRecord::size;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char* record = bytes + i * AccountRecord::size;
      const int32_t account = record_account(record);
      const float balance = load_f32(record + AccountRecord::balance_offset);
      const bool name = ends_within<name_limit + 1>(record + AccountRecord::name_offset);
      const bool address = ends_within<address_limit + 1>(record + AccountRecord::address_offset);
      // The words of a finding only for a record that has one.
      if (!((account >= 1) & name & address & (balance >= 0.0f) &
            (balance <= std::numeric_limits<float>::max()))) [[unlikely]]
        check_record(decode_account(record), static_cast<long>(at + i) + 1, range.found);
      records[static_cast<std::size_t>(at + i)] = {account, balance, false};
    }
    range.records += static_cast<long>(n);
    range.fragment = got % AccountRecord::size;
    if (got < wanted || failed) {
      range.failed = failed;
      return;
    }
    at += count;
    if (at == range.end) break;
  }
  range.whole = true;
}

}  // namespace

MasterScan check_master_file(const OpenedRecordFile& master, Findings& findings, unsigned threads) {
  MasterScan scan;
  const RecordFile& file = master.file();
  if (master.length() < 0) {
    scan.file.missing = master.missing();
    scan.file.failed = !scan.file.missing;
  } else {
    const auto length = static_cast<uint64_t>(master.length());
    const uint64_t whole = length / AccountRecord::size;
    const auto count = static_cast<unsigned>(
        std::clamp<int64_t>(master.length() / least_bytes_per_thread, 1, std::max(threads, 1u)));
    std::vector<Range> ranges(count);
    for (unsigned t = 0; t < count; ++t) {
      ranges[t].first = whole * t / count;
      ranges[t].end = whole * (t + 1) / count;
    }
    ranges.back().tail = length % AccountRecord::size;
    scan.records.resize(static_cast<std::size_t>(whole));
    {
      std::vector<std::unique_ptr<OpenFile>> handles;
      for (unsigned t = 1; t < count; ++t) handles.push_back(master.another());
      std::vector<std::jthread> helpers;
      for (unsigned t = 1; t < count; ++t)
        helpers.emplace_back([&, t] {
          check_range(file, handles[t - 1] ? handles[t - 1]->handle() : -1, ranges[t],
                      scan.records);
        });
      check_range(file, master.handle(), ranges[0], scan.records);
    }
    // Up to and with the first range that could not be read whole.
    for (Range& r : ranges) {
      scan.file.records += r.records;
      scan.file.fragment = r.fragment;
      scan.file.failed = r.failed;
      findings.merge(std::move(r.found));
      if (!r.whole) break;
    }
    scan.records.resize(static_cast<std::size_t>(scan.file.records));
  }
  check_file_end(DataFile::master, scan.file, findings);
  check_order(scan.records, findings);
  return scan;
}

}  // namespace kastero::back_office
