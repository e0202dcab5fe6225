// KASTERO.DAT made of arbitrary bytes, garbage dates included: the day
// count ends for every stored date and agrees with a literal walk of the
// calendar wherever that walk arrives, the interest comes from the
// account's first entry, and the removal keeps exactly the other whole
// entries, in order, fault or no fault.
//
// Input: flags (bit 0: take the account from the file, bit 1: no file,
// bits 2..7: which entry), a raw account number (int32), the most bytes a
// read delivers (0: all asked), the operation at which the removal fails
// (0: none), today as day and month (int8 each) and year (int32), the
// balance (float); the rest is the file.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "files/little_endian.hpp"
#include "files/record_removal.hpp"
#include "fuzz_support.hpp"
#include "ledger/interest.hpp"
#include "ledger/interest_rule.hpp"
#include "ledger/ledger_file.hpp"
#include "support/faulty_file_system.hpp"
#include "support/memory_file_system.hpp"
#include "text/today.hpp"

namespace kastero::fuzzing {
namespace {

constexpr std::size_t entry_size = LedgerEntry::size;

// The calendar walk as the rules state it, one day a step, given up after
// `limit` steps: it may never arrive (a date the walk never visits).
std::optional<int64_t> walk(Date from, Date to, int64_t limit) {
  constexpr int64_t month_days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (from.day == to.day && from.month == to.month && from.year == to.year) return 0;
  // Past its first step the walk stands only on days of the table, and
  // needs 365 steps a year: what it cannot reach is not walked to.
  if (to.month < 1 || to.month > 12 || to.day < 1 || to.day > month_days[to.month]) {
    return std::nullopt;
  }
  if (int64_t{to.year} - from.year > limit / 365 + 1) return std::nullopt;
  int64_t day = from.day, month = from.month, year = from.year;
  for (int64_t count = 0; count <= limit; ++count) {
    if (day == to.day && month == to.month && year == to.year) return count;
    ++day;
    if (month < 1 || month > 12) return std::nullopt;  // the table has no such month
    if (day > month_days[month]) {
      day = 1;
      ++month;
    }
    if (month > 12) {
      month = 1;
      ++year;
    }
  }
  return std::nullopt;
}

bool earlier(Date a, Date b) {
  if (a.year != b.year) return a.year < b.year;
  if (a.month != b.month) return a.month < b.month;
  return a.day < b.day;
}

bool same_float(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || float_bits(a) == float_bits(b);
}

Bytes whole_entries_without(const Bytes& file, int32_t account) {
  Bytes kept;
  for (std::size_t at = 0; at + entry_size <= file.size(); at += entry_size) {
    if (load_i32(&file[at]) != account) {
      kept.insert(kept.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(at + entry_size));
    }
  }
  return kept;
}

// About a century of days: far enough for every real account, short
// enough to walk on every input.
constexpr int64_t walk_limit = 40000;

// A stored date the day count takes as one; others have no count.
bool is_date(Date d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31;
}

// The interest rule on a count of days: 2% for every whole 30 days, in
// extended precision from left to right, rounded once.
float interest_for(float balance, int32_t days) {
  if (days < 30) return 0.0f;
  long double interest = static_cast<long double>(balance);
  interest *= 2.0L;
  interest *= 0.01L;
  interest *= static_cast<long double>(days / 30);
  return static_cast<float>(interest);
}

// The count ends for every date and, where the walk arrives, agrees with it.
int32_t checked_day_count(Date from, Date to) {
  const int32_t days =
      days_between(kastero::Date{.day = from.day, .month = from.month, .year = from.year},
                   kastero::Date{.day = to.day, .month = to.month, .year = to.year});
  FUZZ_CHECK(days >= -1);
  if (!earlier(to, from) && is_date(from)) {
    if (const auto steps = walk(from, to, walk_limit)) FUZZ_CHECK(days == *steps);
  }
  return days;
}

void run(const uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const uint8_t flags = in.byte();
  const int32_t raw_account = in.i32();
  const uint8_t read_limit = in.byte();
  const uint8_t removal_fault = in.byte();
  const auto today_day = static_cast<int8_t>(in.byte());
  const auto today_month = static_cast<int8_t>(in.byte());
  const int32_t today_year = in.i32();
  const float balance = in.f32();
  const Bytes content(in.rest(), in.rest() + in.rest_size());
  const bool missing = (flags & 2) != 0;

  MemoryFileSystem memory;
  memory.set_read_limit(read_limit);
  if (!missing) memory.put(ledger_file_name, content);
  FaultyFileSystem faulty(memory);
  const Folder folder(faulty, "");
  const Date today{.day = today_day, .month = today_month, .year = today_year};

  std::vector<LedgerEntry> entries;
  if (!missing) {
    for (std::size_t at = 0; at + entry_size <= content.size(); at += entry_size) {
      entries.push_back(decode_entry(&content[at]));
    }
  }
  const int32_t account = (flags & 1) && !entries.empty()
                              ? entries[(flags >> 2) % entries.size()].account_no
                              : raw_account;

  // The count must end, and be right, for whatever date an entry holds.
  for (std::size_t i = 0; i < entries.size() && i < 4; ++i) {
    const LedgerEntry& e = entries[i];
    checked_day_count(e.date(), today);
  }

  const LedgerEntry* first = nullptr;
  for (const LedgerEntry& e : entries) {
    if (e.account_no == account) {
      first = &e;
      break;
    }
  }
  const std::optional<float> due = interest_on_ledger(folder, account, balance, today);
  // The memory file system reads fail only where it was told to stop short.
  FUZZ_CHECK(due.has_value());
  const float interest = *due;
  if (first == nullptr) {
    FUZZ_CHECK(interest == 0.0f);  // no start date, no interest
  } else {
    const Date start = first->date();
    if (earlier(today, start)) {
      FUZZ_CHECK(interest == 0.0f);
    } else {
      const int32_t days = checked_day_count(start, today);
      FUZZ_CHECK(same_float(interest, interest_for(balance, days)));
    }
  }
  FUZZ_CHECK(memory.open_handles() == 0);

  const std::optional<Bytes> before = memory.get(ledger_file_name);
  const Bytes after = whole_entries_without(before.value_or(Bytes{}), account);
  faulty.reset();
  if (removal_fault != 0) faulty.fail_at(removal_fault);
  const bool made = remove_ledger_entries(folder, account);
  FUZZ_CHECK(made || removal_fault != 0);
  const std::optional<Bytes> now_file = memory.get(ledger_file_name);
  // A removal whose folder could not be flushed after its rename (the last
  // step: the folder's open, sync and close) says it failed with the new
  // file in place, since the change may not outlast a power cut.
  const std::string& hit = faulty.hit();
  const bool flush_failed = (hit == "open ." || hit == "sync" || hit == "close") &&
                            removal_fault + 2 >= faulty.operations();
  if (made) {
    FUZZ_CHECK(now_file == after);
    FUZZ_CHECK(memory.get(scratch_file_name) == after);
  } else if (before) {
    FUZZ_CHECK(now_file == before || (flush_failed && now_file == after));
  } else {
    FUZZ_CHECK(!now_file || now_file->empty());
  }
  FUZZ_CHECK(memory.open_handles() == 0);
}

}  // namespace
}  // namespace kastero::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kastero::fuzzing::run(data, size);
  return 0;
}
