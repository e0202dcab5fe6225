/*
 * Exercises the master file of 100-byte account records: lookups, rewrites in place, appends and
 * removals, each checked against the bytes on disk. Tests write a file from prepared records, call
 * the operation and compare the whole file, so a stray change in any other record shows up.
 * Lookups take the first record with the number, positions count from 1, and a trailing piece
 * shorter than a record is ignored. Removal leaves its result in both the master file and the
 * scratch file. The last test uses a file system that fails at a chosen operation.
 */
#include <gtest/gtest.h>

#include "files/record_removal.hpp"
#include "master/master_file.hpp"
#include "support/faulty_file_system.hpp"
#include "support/master_records.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero {
namespace {

using testing::Bytes;
using testing::file_exists;
using testing::join;
using testing::master_record;
using testing::read_bytes;
using testing::write_bytes;

// Leftover bytes after the NULs, as a file written elsewhere may hold them.
const Bytes one = master_record(1, "ASHA RAO", "1 HILL ROAD", 500, 0xA5);
// The filler 0xA5 makes the unused bytes visible: a rewrite or removal that cleared or rebuilt
// them would fail the byte comparisons.
const Bytes two = master_record(2, "VIJAY SINGH", "22 LAKE VIEW", 1500.5f, 0xA5);
const Bytes three = master_record(3, "MEENA DAS", "3 FORT LANE", 9000, 0xA5);

TEST(MasterFile, MissingFileReadsAsEmptyAndTheFirstAppendCreatesIt) {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  // With no file the last number is 0, the same answer as for an empty file.
  EXPECT_EQ(testing::last_account_number(folder), 0);
  EXPECT_EQ(testing::exists(folder, 1), 0);
  EXPECT_EQ(testing::record_position(folder, 1), 0);
  EXPECT_EQ(testing::name_of(folder, 1), "");
  EXPECT_EQ(testing::balance_of(folder, 1), 0);
  // This has to come before the append below, which does create the file.
  EXPECT_FALSE(file_exists(dir.file(master_file_name))) << "reading created the file";

  ASSERT_TRUE(append_master_record(folder, make_account(1, "ASHA RAO", "1 HILL ROAD", 500)));
  EXPECT_EQ(read_bytes(dir.file(master_file_name)).size(), 100u);
  EXPECT_EQ(testing::last_account_number(folder), 1);
}

TEST(MasterFile, LookupsFindTheirAccountAndCountPositions) {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  write_bytes(dir.file(master_file_name), join({one, two, three}));
  EXPECT_EQ(testing::record_position(folder, 3), 3);
  EXPECT_EQ(testing::record_position(folder, 2), 2);
  AccountRecord found;
  // Preset to a value no lookup gives, so the check below shows that a failed search leaves it
  // alone.
  int32_t position = -1;
  EXPECT_EQ(find_master_record(folder, 7, found, &position), Lookup::absent);
  EXPECT_EQ(position, -1) << "an absent account has no position";
  EXPECT_EQ(find_master_record(folder, 2, found, &position), Lookup::found);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(found.name(), "VIJAY SINGH");
  EXPECT_EQ(testing::exists(folder, 3), 1);
  EXPECT_EQ(testing::exists(folder, 0), 0);
  EXPECT_EQ(testing::name_of(folder, 2), "VIJAY SINGH");
  EXPECT_EQ(testing::address_of(folder, 2), "22 LAKE VIEW");
  EXPECT_EQ(testing::balance_of(folder, 2), 1500.5f);
  EXPECT_EQ(testing::last_account_number(folder), 3);
}

TEST(MasterFile, RewriteBalanceChangesOnlyTheBalanceBytesOfItsRecord) {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  write_bytes(dir.file(master_file_name), join({one, two, three}));
  ASSERT_TRUE(testing::rewrite_balance(folder, 2, 777.25f));
  Bytes before = join({one, two, three});
  Bytes after = read_bytes(dir.file(master_file_name));
  ASSERT_EQ(after.size(), 300u);
  // Record 2 starts at byte 100 and its balance at offset 96, so only bytes 196 to 199 may differ.
  for (std::size_t i = 0; i < after.size(); ++i)
    if (i < 196 || i > 199) {
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
  EXPECT_EQ(testing::balance_of(folder, 2), 777.25f);
}

TEST(MasterFile, ShorterNewNameLeavesTheTailOfTheOldOneAfterItsNul) {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  Bytes old = master_record(1, "KRISHNAMURTHY IYER", "14 TEMPLE STREET, MADURAI", 750);
  write_bytes(dir.file(master_file_name), old);
  ASSERT_TRUE(testing::rewrite_name_address(folder, 1, "RAVI", "2 MAIN ROAD"));
  EXPECT_EQ(testing::name_of(folder, 1), "RAVI");
  EXPECT_EQ(testing::address_of(folder, 1), "2 MAIN ROAD");
  EXPECT_EQ(testing::balance_of(folder, 1), 750);
  Bytes expected = old;
  // Five bytes are the four letters and the NUL. The old name keeps NAMURTHY IYER behind it, and
  // readers stop at the NUL. The address at offset 34 works the same way, with eleven characters
  // and a NUL.
  std::memcpy(&expected[4], "RAVI", 5);
  std::memcpy(&expected[34], "2 MAIN ROAD", 12);
  EXPECT_EQ(read_bytes(dir.file(master_file_name)), expected);
}

TEST(MasterFile, AbsentAccountReadsAsNothingAndIsNotRewritten) {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  write_bytes(dir.file(master_file_name), join({one, two, three}));
  EXPECT_EQ(testing::name_of(folder, 9), "");
  EXPECT_EQ(testing::address_of(folder, 9), "");
  EXPECT_EQ(testing::balance_of(folder, 9), 0);
  // A rewrite must report failure rather than add a record, whereas the lookups above answer with
  // an empty text or 0.
  EXPECT_FALSE(testing::rewrite_balance(folder, 9, 1));
  EXPECT_FALSE(testing::rewrite_name_address(folder, 9, "X", "Y"));
  EXPECT_EQ(read_bytes(dir.file(master_file_name)), join({one, two, three}));
}

TEST(MasterFile, DuplicatesAnswerFromTheFirstAndAreAllRemoved) {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  const Bytes second_two = master_record(2, "SECOND", "ELSEWHERE", 1);
  write_bytes(dir.file(master_file_name), join({one, two, three, second_two}));
  EXPECT_EQ(testing::name_of(folder, 2), "VIJAY SINGH");
  EXPECT_EQ(testing::record_position(folder, 2), 2);
  // Account 3 has the highest number, but the last record in the file is the second one with
  // number 2.
  EXPECT_EQ(testing::last_account_number(folder), 2) << "the last record, not the highest number";
  ASSERT_TRUE(testing::rewrite_balance(folder, 2, 5));
  Bytes after = read_bytes(dir.file(master_file_name));
  // Three records of 100 bytes precede the duplicate, so it begins at byte 300.
  EXPECT_EQ(Bytes(after.begin() + 300, after.end()), second_two) << "the second one is untouched";
  // Unlike lookups and rewrites, removal does not stop at the first match; a duplicate left behind
  // would bring the account back.
  ASSERT_TRUE(remove_master_records(folder, 2));
  EXPECT_EQ(read_bytes(dir.file(master_file_name)), join({one, three}));
}

TEST(MasterFile, RemovalKeepsTheOthersInOrderInBothFiles) {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  write_bytes(dir.file(master_file_name), join({one, two, three}));
  ASSERT_TRUE(remove_master_records(folder, 2));
  EXPECT_EQ(read_bytes(dir.file(master_file_name)), join({one, three}));
  EXPECT_EQ(read_bytes(dir.file(scratch_file_name)), join({one, three}));

  ASSERT_TRUE(remove_master_records(folder, 3));
  EXPECT_EQ(testing::last_account_number(folder), 1) << "the next account gets number 2 again";
  // Removing an account that is not there counts as success.
  ASSERT_TRUE(remove_master_records(folder, 5));
  EXPECT_EQ(read_bytes(dir.file(master_file_name)), one) << "an absent account leaves the records";
  EXPECT_EQ(read_bytes(dir.file(scratch_file_name)), one);
}

TEST(MasterFile, RemovalLeavesBothFilesPresentAndEmptyWhenNothingIsLeft) {
  struct Case {
    const char* what;
    bool file_there;
  };
  for (const Case& c : {Case{"the only record removed", true}, Case{"no file at all", false}}) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const Folder folder = dir.folder();
    if (c.file_there) write_bytes(dir.file(master_file_name), one);
    // Without a master file removal still succeeds and creates it empty, together with an empty
    // scratch file.
    ASSERT_TRUE(remove_master_records(folder, 1));
    EXPECT_TRUE(file_exists(dir.file(master_file_name)));
    EXPECT_TRUE(file_exists(dir.file(scratch_file_name)));
    EXPECT_EQ(read_bytes(dir.file(master_file_name)).size(), 0u);
    EXPECT_EQ(read_bytes(dir.file(scratch_file_name)).size(), 0u);
  }
}

TEST(MasterFile, TrailingFragmentIsNoRecord) {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  // The fragment starts like a record of account 4.
  Bytes fragment = master_record(4, "TORN", "WRITE", 1);
  // Sixty bytes keep the account number and the whole name, so only the length tells that this is
  // no record.
  fragment.resize(60);
  write_bytes(dir.file(master_file_name), join({one, two, three, fragment}));
  EXPECT_EQ(testing::exists(folder, 4), 0);
  EXPECT_EQ(testing::record_position(folder, 4), 0);
  EXPECT_EQ(testing::last_account_number(folder), 3);

  // A new record lands where the fragment began, so it reads back whole.
  ASSERT_TRUE(append_master_record(folder, make_account(4, "NEW", "RECORD", 600)));
  // The file is 400 bytes long: the append starts at byte 300 and nothing of the fragment's TORN
  // text remains.
  EXPECT_EQ(read_bytes(dir.file(master_file_name)),
            join({one, two, three, master_record(4, "NEW", "RECORD", 600)}));
  EXPECT_EQ(testing::name_of(folder, 4), "NEW");

  write_bytes(dir.file(master_file_name), join({one, two, three, fragment}));
  // Account 9 does not exist, so the fragment is the only thing this removal takes out.
  ASSERT_TRUE(remove_master_records(folder, 9));
  EXPECT_EQ(read_bytes(dir.file(master_file_name)), join({one, two, three}))
      << "removal drops the fragment";
}

// The answer is the stored number of the last whole record, not a maximum or a count: 5, 9, 2
// gives 2, and -3 comes back as -3. A tail of 99 bytes is one short of a record and changes
// nothing.
TEST(MasterFile, LastAccountNumberIsTheNumberOfTheLastWholeRecord) {
  struct Case {
    std::vector<int32_t> accounts;
    std::size_t fragment;
    int32_t last;
  };
  for (const Case& c : {Case{{}, 0, 0}, Case{{}, 99, 0}, Case{{7}, 0, 7}, Case{{7}, 1, 7},
                        Case{{5, 9, 2}, 99, 2}, Case{{-3}, 50, -3}}) {
    testing::TempDir dir;
    const Folder folder = dir.folder();
    Bytes file;
    for (int32_t a : c.accounts) file = join({file, master_record(a, "N", "A", 1)});
    // The filler byte gives the tail a nonzero account number, so reading it by mistake would not
    // look like an empty file.
    file.insert(file.end(), c.fragment, 0x33);
    write_bytes(dir.file(master_file_name), file);
    EXPECT_EQ(testing::last_account_number(folder), c.last)
        << c.accounts.size() << " records and " << c.fragment << " bytes more";
  }
}

TEST(MasterFile, OverlongTextsAreCutToFitTheirFields) {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  ASSERT_TRUE(
      append_master_record(folder, make_account(1, std::string(40, 'N'), std::string(70, 'A'), 1)));
  Bytes file = read_bytes(dir.file(master_file_name));
  ASSERT_EQ(file.size(), 100u);
  // The name field has 30 bytes and the address field 60, each with room for a NUL, which leaves
  // 29 and 59 characters.
  EXPECT_EQ(testing::name_of(folder, 1), std::string(29, 'N'));
  EXPECT_EQ(testing::address_of(folder, 1), std::string(59, 'A'));
  // An overlong address must not spill into the balance that follows it.
  EXPECT_EQ(testing::balance_of(folder, 1), 1);
}

// If the old records cannot all be read, the copy without account 17 would be incomplete, and
// putting it in place would lose accounts. The removal must therefore fail and leave the master
// file as it was.
TEST(MasterFile, FileThatCannotBeReadIsNeverRewritten) {
  struct Case {
    const char* what;
    long failing;  // operation of the removal that fails
  };
  // Large enough for several block reads.
  Bytes many;
  // 5000 records make 500,000 bytes. Account 17 is among them, so a removal that went through
  // would change the file.
  for (int32_t a = 1; a <= 5000; ++a) many = join({many, master_record(a, "N", "A", 1)});
  for (const Case& c : {Case{"cannot be opened", 1}, Case{"read error in the middle", 7}}) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const Folder folder = dir.folder();
    write_bytes(dir.file(master_file_name), many);
    FaultyFileSystem faulty;
    faulty.fail_at(c.failing);
    // Only the removal goes through the faulty file system; the set-up and the final read use the
    // real one.
    const bool removed = remove_master_records(dir.folder(faulty), 17);
    EXPECT_FALSE(removed);
    // Confirms that the fault struck where the case says. If the removal's sequence of operations
    // changes, operation 7 may no longer be a read and the number has to be chosen again.
    EXPECT_NE(faulty.hit().find(c.failing == 1 ? "open INITIAL.DAT" : "read"), std::string::npos)
        << faulty.hit();
    EXPECT_EQ(read_bytes(dir.file(master_file_name)), many);
  }
}

}  // namespace
}  // namespace kastero
