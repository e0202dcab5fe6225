/*
 * Checks that appending to the ledger and removing an account's entries leave exactly the expected
 * bytes, first in normal use and then with file operations failing or stopping one after another.
 * Expected ledgers come from ledger_of, and whole files are compared, so order, amounts and
 * padding all count. The fault tests hand three steps to a sweep: prepare resets the folder, the
 * change runs on the folder it is given, and a check inspects what was left. An entry takes 44
 * bytes, which is where the sizes in the tests come from.
 */
#include "ledger/ledger_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "files/record_removal.hpp"
#include "support/fault_steps.hpp"
#include "support/temp_dir.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero {
namespace {

using testing::Bytes;
using testing::file_exists;
using testing::read_bytes;
using testing::whole_records;
using testing::write_bytes;

// One entry per account number given; the n-th entry of account a has the
// amount 10a + n, so entries stay recognisable when others are removed.
Bytes ledger_of(const std::vector<int32_t>& accounts) {
  // Accounts 3, 5, 7, 5, 3 get the amounts 30, 50, 70, 51, 31. Without the 5s that is 30, 70, 31,
  // the same as ledger_of({3, 7, 3}), so removal results can be compared directly.
  Bytes bytes;
  std::map<int32_t, int> seen;
  for (int32_t account : accounts) {
    LedgerEntry e;
    e.account_no = account;
    std::strcpy(e.particular, "CASH");
    e.day = 1;
    e.month = 2;
    e.year = 2024;
    e.kind = 'D';
    // A new map element starts at 0 and the increment yields the old value, so the first entry of
    // account 9 has the amount 90. The append tests pass 90 for that reason.
    e.amount = static_cast<float>(10 * account + seen[account]++);
    e.balance = e.amount;
    unsigned char record[LedgerEntry::size];
    encode(e, record);
    bytes.insert(bytes.end(), record, record + sizeof record);
  }
  return bytes;
}

void prepare(const testing::TempDir& dir, const Bytes& ledger, bool present = true) {
  // The sweeps run this before every attempt, so files left by the previous one must go. Removing
  // a file that is not there is no error.
  std::filesystem::remove(dir.file(scratch_file_name));
  std::filesystem::remove(dir.file(fresh_file_name(ledger_file_name)));
  if (present)
    write_bytes(dir.file(ledger_file_name), ledger);
  else
    std::filesystem::remove(dir.file(ledger_file_name));
}

TEST(LedgerFile, AppendToAMissingLedgerCreatesItWithOneEntry) {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  ASSERT_TRUE(append_ledger_entry(folder, make_entry(1, Date{.day = 5, .month = 6, .year = 2024},
                                                     'D', "INITIAL", 0, 500, 500)));
  EXPECT_EQ(read_bytes(dir.file(ledger_file_name)).size(), 44u);
  ASSERT_TRUE(append_ledger_entry(
      folder, make_entry(1, Date{.day = 6, .month = 6, .year = 2024}, 'W', "CASH", 0, 100, 400)));
  EXPECT_EQ(read_bytes(dir.file(ledger_file_name)).size(), 88u);
}

TEST(LedgerFile, RemovalDropsEveryEntryOfTheAccountAndKeepsTheOrder) {
  struct Case {
    const char* what;
    Bytes before;  // the ledger, or no ledger at all if empty and not present
    bool present;
    int32_t account;
    std::vector<int32_t> after;
  };
  Bytes fragment = ledger_of({3, 5});
  // One byte short of two entries, the longest fragment that is still not an entry.
  fragment.resize(44 + 43);
  const Case cases[] = {
      {"entries in between", ledger_of({3, 5, 7, 5, 3}), true, 5, {3, 7, 3}},
      {"an account without entries", ledger_of({3, 7, 3}), true, 5, {3, 7, 3}},
      {"the only entry", ledger_of({5}), true, 5, {}},
      {"a missing ledger", {}, false, 5, {}},
      {"a trailing fragment", fragment, true, 9, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    prepare(dir, c.before, c.present);
    ASSERT_TRUE(remove_ledger_entries(dir.folder(), c.account));
    ASSERT_TRUE(file_exists(dir.file(ledger_file_name)));
    // The scratch file stays behind after a removal and holds the same entries as the new ledger.
    // A missing ledger ends up as two empty files.
    ASSERT_TRUE(file_exists(dir.file(scratch_file_name)));
    EXPECT_EQ(read_bytes(dir.file(ledger_file_name)), ledger_of(c.after));
    EXPECT_EQ(read_bytes(dir.file(scratch_file_name)), ledger_of(c.after));
  }
}

TEST(LedgerFile, RemovingEveryAccountInTurnLeavesAnEmptyLedgerNotAMissingOne) {
  testing::TempDir dir;
  write_bytes(dir.file(ledger_file_name), ledger_of({1, 2, 1, 3}));
  for (int32_t account : {2, 1, 3}) ASSERT_TRUE(remove_ledger_entries(dir.folder(), account));
  EXPECT_TRUE(file_exists(dir.file(ledger_file_name)));
  EXPECT_EQ(read_bytes(dir.file(ledger_file_name)).size(), 0u);
}

TEST(LedgerFile, AppendAfterAFragmentLandsOnAnEntryBoundary) {
  testing::TempDir dir;
  Bytes torn = ledger_of({3, 5});
  // Entry 3 whole and 20 bytes of entry 5. The new entry has to start at byte 44, not 64, or every
  // later entry would be read out of step.
  torn.resize(44 + 20);
  write_bytes(dir.file(ledger_file_name), torn);
  ASSERT_TRUE(append_ledger_entry(
      dir.folder(),
      make_entry(9, Date{.day = 1, .month = 2, .year = 2024}, 'D', "CASH", 0, 90, 90)));
  EXPECT_EQ(read_bytes(dir.file(ledger_file_name)), ledger_of({3, 9}));
}

// A sticky fault makes every later operation fail as well, so clean-up after the first failure
// fails too.
struct Fault {
  const char* what;
  int error;
  bool sticky;
};
const Fault faults[] = {{"one error", EIO, false}, {"full disk from there on", ENOSPC, true}};

TEST(LedgerFaults, AppendIsWholeOrAbsent) {
  const Bytes before = ledger_of({3, 5, 7});
  const Bytes after = ledger_of({3, 5, 7, 9});
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    testing::TempDir dir;
    testing::for_each_failing_step(
        dir, [&] { prepare(dir, before); },
        [](const Folder& to) {
          return append_ledger_entry(
              to, make_entry(9, Date{.day = 1, .month = 2, .year = 2024}, 'D', "CASH", 0, 90, 90));
        },
        [&](const testing::FailedStep& s) {
          // Bytes past the last multiple of 44 are left out here, as a half-written entry counts
          // as none.
          Bytes left = whole_records(dir.file(ledger_file_name), 44);
          if (s.result) {
            EXPECT_EQ(read_bytes(dir.file(ledger_file_name)), after);
          } else if (f.sticky) {  // nothing can be taken back; see the master file's case
            EXPECT_TRUE(left == before || left == after) << left.size();
          } else {
            // After a single error the append can still undo its work, so the raw bytes must
            // match, with no fragment left over.
            EXPECT_EQ(read_bytes(dir.file(ledger_file_name)), before);
          }
        },
        f.error, f.sticky);
  }
}

TEST(LedgerFaults, RemovalIsWholeOrAbsent) {
  const Bytes before = ledger_of({3, 5, 7, 5, 3});
  const Bytes after = ledger_of({3, 7, 3});
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    testing::TempDir dir;
    // Kept outside the check because it carries over from one attempt to the next. It relies on
    // the sweep failing the steps in rising order.
    long renamed_at = 0;  // the step of the rename, once the sweep is past it
    testing::for_each_failing_step(
        dir, [&] { prepare(dir, before); },
        [](const Folder& in) { return remove_ledger_entries(in, 5); },
        [&](const testing::FailedStep& s) {
          if (s.hit.starts_with("rename")) renamed_at = s.step;
          // Not made for good is the old ledger, or the new one whose name
          // the folder could not flush.
          const bool past_rename = renamed_at > 0 && s.step > renamed_at;
          // If the rename were step 12, a failure at 12 would leave the old ledger, while one at
          // 13 would report failure with the new ledger already in place.
          EXPECT_EQ(read_bytes(dir.file(ledger_file_name)),
                    s.result || past_rename ? after : before);
          if (s.result) {
            EXPECT_EQ(read_bytes(dir.file(scratch_file_name)), after);
          }
        },
        f.error, f.sticky);
  }
}

TEST(LedgerFaults, RemovalStoppedAtAnyStepLeavesTheOldLedgerOrTheNewOne) {
  const Bytes before = ledger_of({3, 5, 7, 5, 3});
  const Bytes after = ledger_of({3, 7, 3});
  testing::TempDir dir;
  testing::for_each_stopping_step(
      dir, [&] { prepare(dir, before); },
      [](const Folder& in) { return remove_ledger_entries(in, 5); },
      [&](long) {
        // The raw file is compared, so not even a fragment is accepted: the ledger is replaced by
        // a rename and is never partly written.
        Bytes left = read_bytes(dir.file(ledger_file_name));
        EXPECT_TRUE(left == before || left == after) << left.size() << " bytes";
        // Running the removal again must succeed from either state, including the one where
        // account 5 is already gone.
        ASSERT_TRUE(remove_ledger_entries(dir.folder(), 5));
        EXPECT_EQ(read_bytes(dir.file(ledger_file_name)), after);
      });
}

}  // namespace
}  // namespace kastero
