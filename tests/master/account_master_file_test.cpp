#include <gtest/gtest.h>

#include "files/record_removal.hpp"
#include "master/master_file.hpp"
#include "support/faulty_file_system.hpp"
#include "support/master_records.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"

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
const Bytes two = master_record(2, "VIJAY SINGH", "22 LAKE VIEW", 1500.5f, 0xA5);
const Bytes three = master_record(3, "MEENA DAS", "3 FORT LANE", 9000, 0xA5);

TEST(MasterFile, MissingFileReadsAsEmptyAndTheFirstAppendCreatesIt) {
  testing::TempDir dir;
  EXPECT_EQ(testing::last_account_number(), 0);
  EXPECT_EQ(testing::exists(1), 0);
  EXPECT_EQ(testing::record_position(1), 0);
  EXPECT_EQ(testing::name_of(1), "");
  EXPECT_EQ(testing::balance_of(1), 0);
  EXPECT_FALSE(file_exists(master_file_name)) << "reading created the file";

  ASSERT_TRUE(append_account(make_account(1, "ASHA RAO", "1 HILL ROAD", 500)));
  EXPECT_EQ(read_bytes(master_file_name).size(), 100u);
  EXPECT_EQ(testing::last_account_number(), 1);
}

TEST(MasterFile, LookupsFindTheirAccountAndCountPositions) {
  testing::TempDir dir;
  write_bytes(master_file_name, join({one, two, three}));
  EXPECT_EQ(testing::record_position(3), 3);
  EXPECT_EQ(testing::record_position(2), 2);
  AccountRecord found;
  int32_t position = -1;
  EXPECT_EQ(find_account(7, found, &position), Lookup::absent);
  EXPECT_EQ(position, -1) << "an absent account has no position";
  EXPECT_EQ(find_account(2, found, &position), Lookup::found);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(found.name(), "VIJAY SINGH");
  EXPECT_EQ(testing::exists(3), 1);
  EXPECT_EQ(testing::exists(0), 0);
  EXPECT_EQ(testing::name_of(2), "VIJAY SINGH");
  EXPECT_EQ(testing::address_of(2), "22 LAKE VIEW");
  EXPECT_EQ(testing::balance_of(2), 1500.5f);
  EXPECT_EQ(testing::last_account_number(), 3);
}

TEST(MasterFile, RewriteBalanceChangesOnlyTheBalanceBytesOfItsRecord) {
  testing::TempDir dir;
  write_bytes(master_file_name, join({one, two, three}));
  ASSERT_TRUE(testing::rewrite_balance(2, 777.25f));
  Bytes before = join({one, two, three});
  Bytes after = read_bytes(master_file_name);
  ASSERT_EQ(after.size(), 300u);
  for (std::size_t i = 0; i < after.size(); ++i)
    if (i < 196 || i > 199) {
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
  EXPECT_EQ(testing::balance_of(2), 777.25f);
}

TEST(MasterFile, ShorterNewNameLeavesTheTailOfTheOldOneAfterItsNul) {
  testing::TempDir dir;
  Bytes old = master_record(1, "KRISHNAMURTHY IYER", "14 TEMPLE STREET, MADURAI", 750);
  write_bytes(master_file_name, old);
  ASSERT_TRUE(testing::rewrite_name_address(1, "RAVI", "2 MAIN ROAD"));
  EXPECT_EQ(testing::name_of(1), "RAVI");
  EXPECT_EQ(testing::address_of(1), "2 MAIN ROAD");
  EXPECT_EQ(testing::balance_of(1), 750);
  Bytes expected = old;
  std::memcpy(&expected[4], "RAVI", 5);
  std::memcpy(&expected[34], "2 MAIN ROAD", 12);
  EXPECT_EQ(read_bytes(master_file_name), expected);
}

TEST(MasterFile, AbsentAccountReadsAsNothingAndIsNotRewritten) {
  testing::TempDir dir;
  write_bytes(master_file_name, join({one, two, three}));
  EXPECT_EQ(testing::name_of(9), "");
  EXPECT_EQ(testing::address_of(9), "");
  EXPECT_EQ(testing::balance_of(9), 0);
  EXPECT_FALSE(testing::rewrite_balance(9, 1));
  EXPECT_FALSE(testing::rewrite_name_address(9, "X", "Y"));
  EXPECT_EQ(read_bytes(master_file_name), join({one, two, three}));
}

TEST(MasterFile, DuplicatesAnswerFromTheFirstAndAreAllRemoved) {
  testing::TempDir dir;
  const Bytes second_two = master_record(2, "SECOND", "ELSEWHERE", 1);
  write_bytes(master_file_name, join({one, two, three, second_two}));
  EXPECT_EQ(testing::name_of(2), "VIJAY SINGH");
  EXPECT_EQ(testing::record_position(2), 2);
  EXPECT_EQ(testing::last_account_number(), 2) << "the last record, not the highest number";
  ASSERT_TRUE(testing::rewrite_balance(2, 5));
  Bytes after = read_bytes(master_file_name);
  EXPECT_EQ(Bytes(after.begin() + 300, after.end()), second_two) << "the second one is untouched";
  ASSERT_TRUE(remove_account(2));
  EXPECT_EQ(read_bytes(master_file_name), join({one, three}));
}

TEST(MasterFile, RemovalKeepsTheOthersInOrderInBothFiles) {
  testing::TempDir dir;
  write_bytes(master_file_name, join({one, two, three}));
  ASSERT_TRUE(remove_account(2));
  EXPECT_EQ(read_bytes(master_file_name), join({one, three}));
  EXPECT_EQ(read_bytes(scratch_file_name), join({one, three}));

  ASSERT_TRUE(remove_account(3));
  EXPECT_EQ(testing::last_account_number(), 1) << "the next account gets number 2 again";
  ASSERT_TRUE(remove_account(5));
  EXPECT_EQ(read_bytes(master_file_name), one) << "an absent account leaves the records";
  EXPECT_EQ(read_bytes(scratch_file_name), one);
}

TEST(MasterFile, RemovalLeavesBothFilesPresentAndEmptyWhenNothingIsLeft) {
  struct Case {
    const char* what;
    bool file_there;
  };
  for (const Case& c : {Case{"the only record removed", true}, Case{"no file at all", false}}) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    if (c.file_there) write_bytes(master_file_name, one);
    ASSERT_TRUE(remove_account(1));
    EXPECT_TRUE(file_exists(master_file_name));
    EXPECT_TRUE(file_exists(scratch_file_name));
    EXPECT_EQ(read_bytes(master_file_name).size(), 0u);
    EXPECT_EQ(read_bytes(scratch_file_name).size(), 0u);
  }
}

TEST(MasterFile, TrailingFragmentIsNoRecord) {
  testing::TempDir dir;
  // The fragment starts like a record of account 4.
  Bytes fragment = master_record(4, "TORN", "WRITE", 1);
  fragment.resize(60);
  write_bytes(master_file_name, join({one, two, three, fragment}));
  EXPECT_EQ(testing::exists(4), 0);
  EXPECT_EQ(testing::record_position(4), 0);
  EXPECT_EQ(testing::last_account_number(), 3);

  // A new record lands where the fragment began, so it reads back whole.
  ASSERT_TRUE(append_account(make_account(4, "NEW", "RECORD", 600)));
  EXPECT_EQ(read_bytes(master_file_name),
            join({one, two, three, master_record(4, "NEW", "RECORD", 600)}));
  EXPECT_EQ(testing::name_of(4), "NEW");

  write_bytes(master_file_name, join({one, two, three, fragment}));
  ASSERT_TRUE(remove_account(9));
  EXPECT_EQ(read_bytes(master_file_name), join({one, two, three})) << "removal drops the fragment";
}

TEST(MasterFile, LastAccountNumberIsTheNumberOfTheLastWholeRecord) {
  struct Case {
    std::vector<int32_t> accounts;
    std::size_t fragment;
    int32_t last;
  };
  for (const Case& c : {Case{{}, 0, 0}, Case{{}, 99, 0}, Case{{7}, 0, 7}, Case{{7}, 1, 7},
                        Case{{5, 9, 2}, 99, 2}, Case{{-3}, 50, -3}}) {
    testing::TempDir dir;
    Bytes file;
    for (int32_t a : c.accounts) file = join({file, master_record(a, "N", "A", 1)});
    file.insert(file.end(), c.fragment, 0x33);
    write_bytes(master_file_name, file);
    EXPECT_EQ(testing::last_account_number(), c.last)
        << c.accounts.size() << " records and " << c.fragment << " bytes more";
  }
}

TEST(MasterFile, OverlongTextsAreCutToFitTheirFields) {
  testing::TempDir dir;
  ASSERT_TRUE(append_account(make_account(1, std::string(40, 'N'), std::string(70, 'A'), 1)));
  Bytes file = read_bytes(master_file_name);
  ASSERT_EQ(file.size(), 100u);
  EXPECT_EQ(testing::name_of(1), std::string(29, 'N'));
  EXPECT_EQ(testing::address_of(1), std::string(59, 'A'));
  EXPECT_EQ(testing::balance_of(1), 1);
}

TEST(MasterFile, FileThatCannotBeReadIsNeverRewritten) {
  struct Case {
    const char* what;
    long failing;  // operation of the removal that fails
  };
  // Large enough for several block reads.
  Bytes many;
  for (int32_t a = 1; a <= 5000; ++a) many = join({many, master_record(a, "N", "A", 1)});
  for (const Case& c : {Case{"cannot be opened", 1}, Case{"read error in the middle", 7}}) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    write_bytes(master_file_name, many);
    FaultyFileSystem faulty;
    bool removed;
    {
      ScopedFileSystem bound(faulty);
      faulty.fail_at(c.failing);
      removed = remove_account(17);
    }
    EXPECT_FALSE(removed);
    EXPECT_NE(faulty.hit().find(c.failing == 1 ? "open INITIAL.DAT" : "read"), std::string::npos)
        << faulty.hit();
    EXPECT_EQ(read_bytes(master_file_name), many);
  }
}

}  // namespace
}  // namespace kastero
