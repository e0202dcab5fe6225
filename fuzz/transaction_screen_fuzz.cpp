// The transaction screen over damaged data files (NaN, negative or huge
// balances, garbage dates, fragments) and arbitrary keys: it changes at
// most the balance of the account it was given and adds at most the one
// entry that explains it, never one without the other, and whatever it
// stores is a finite balance.
//
// Input: flags (bit 0: type the number of an account of the file first,
// bits 1..7: which record), today as day and month (int8 each) and year
// (int32), the lengths of INITIAL.DAT and KASTERO.DAT (uint16 each), the
// two files, then the keys.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "book/folder_book.hpp"
#include "book/save_journal.hpp"
#include "files/little_endian.hpp"
#include "fuzz_support.hpp"
#include "journal_bytes.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "screens/screens.hpp"
#include "support/memory_file_system.hpp"
#include "support/test_console.hpp"
#include "text/today.hpp"

namespace kastero::fuzzing {
namespace {

constexpr std::size_t master_size = AccountRecord::size;
constexpr std::size_t entry_size = LedgerEntry::size;

Bytes whole(const Bytes& file, std::size_t record_size) {
  return Bytes(file.begin(),
               file.begin() + static_cast<std::ptrdiff_t>(file.size() - file.size() % record_size));
}

void run(const uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const uint8_t flags = in.byte();
  const auto today_day = static_cast<int8_t>(in.byte());
  const auto today_month = static_cast<int8_t>(in.byte());
  const int32_t today_year = in.i32();
  const std::size_t master_length = in.byte() | std::size_t{in.byte()} << 8;
  const std::size_t ledger_length = in.byte() | std::size_t{in.byte()} << 8;
  const Bytes master_before = in.bytes(master_length);
  const Bytes ledger_before = in.bytes(ledger_length);

  MemoryFileSystem memory;
  memory.put(master_file_name, master_before);
  memory.put(ledger_file_name, ledger_before);
  const Date now{.day = today_day, .month = today_month, .year = today_year};
  set_date_source([now] { return now; });

  {
    TestConsole tc;
    const std::size_t records = master_before.size() / master_size;
    if ((flags & 1) && records > 0) {
      const std::size_t at = (flags >> 1) % records * master_size;
      tc.feed(std::to_string(load_i32(&master_before[at])) + "\r");
    }
    tc.feed(std::string(reinterpret_cast<const char*>(in.rest()), in.rest_size()));
    FolderBook book(Folder(memory, ""));
    transaction_screen(tc.console(), book);
  }

  FUZZ_CHECK(memory.open_handles() == 0);
  const std::optional<Bytes> journal = memory.get(journal_file_name);
  FUZZ_CHECK(!journal || !is_whole_journal(*journal));  // no save left under way
  const Bytes master_after = memory.get(master_file_name).value_or(Bytes{});
  const Bytes ledger_after = memory.get(ledger_file_name).value_or(Bytes{});
  FUZZ_CHECK(master_after.size() == master_before.size());

  // Which record changed, if any: only its balance, and only one record.
  std::optional<std::size_t> changed;
  for (std::size_t at = 0; at < master_before.size(); ++at) {
    if (master_after[at] == master_before[at]) continue;
    const std::size_t record = at / master_size;
    FUZZ_CHECK(at % master_size >= 96);
    FUZZ_CHECK(!changed || *changed == record);
    changed = record;
  }

  if (ledger_after == ledger_before) {
    FUZZ_CHECK(!changed);  // no balance without its entry
    set_date_source({});
    return;
  }
  // One entry more, after the whole entries there were.
  const Bytes kept = whole(ledger_before, entry_size);
  FUZZ_CHECK(ledger_after.size() == kept.size() + entry_size);
  FUZZ_CHECK(std::equal(kept.begin(), kept.end(), ledger_after.begin()));
  LedgerEntry added;
  added = decode_entry(&ledger_after[kept.size()]);
  FUZZ_CHECK(added.day == today_day && added.month == today_month && added.year == today_year);
  FUZZ_CHECK(added.kind == 'D' || added.kind == 'W');
  FUZZ_CHECK(std::strcmp(added.particular, "CASH") == 0 ||
             std::strcmp(added.particular, "CHEQUE") == 0);
  FUZZ_CHECK(std::isfinite(added.balance) && std::isfinite(added.amount) && added.amount >= 1);

  // The entry's account is the one whose first record now holds its balance
  // (a balance rewritten to the bits it had shows no change).
  const std::size_t records = master_after.size() / master_size;
  std::optional<std::size_t> first;
  for (std::size_t r = 0; r < records && !first; ++r) {
    if (load_i32(&master_after[r * master_size]) == added.account_no) first = r;
  }
  FUZZ_CHECK(first.has_value());
  FUZZ_CHECK(!changed || *changed == *first);
  FUZZ_CHECK(load_u32(&master_after[*first * master_size + 96]) == float_bits(added.balance));
  set_date_source({});
}

}  // namespace
}  // namespace kastero::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kastero::fuzzing::run(data, size);
  return 0;
}
