// Skipping to the records of one account, across block edges.
#include <gtest/gtest.h>

#include <vector>

#include "files/io_block.hpp"
#include "files/little_endian.hpp"
#include "files/record_scanner.hpp"
#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"
#include "support/unreadable_file.hpp"

namespace kastero {
namespace {

using testing::Bytes;

constexpr std::size_t record_size = 44;
// Whole records per block, with the remainder dropped: index per_block is the first record that
// does not end within the first io_block_bytes of the file.
constexpr std::size_t per_block = io_block_bytes / record_size;

// Records of account 1, except those at `chosen` which are account 7; each
// carries its index in bytes 4 to 7.
Bytes records(std::size_t count, const std::vector<std::size_t>& chosen) {
  Bytes file(count * record_size, 0);
  for (std::size_t i = 0; i < count; ++i) {
    store_i32(&file[i * record_size], 1);
    store_u32(&file[i * record_size + 4], static_cast<std::uint32_t>(i));
  }
  for (std::size_t i : chosen) store_i32(&file[i * record_size], 7);
  return file;
}

// Stops at the first null, which comes at the end of the file and at a read error alike, so a test
// that must tell them apart asks failed() as well.
std::vector<std::size_t> found(RecordScanner& scan) {
  std::vector<std::size_t> out;
  while (const unsigned char* r = scan.next_of_account(7)) {
    EXPECT_EQ(record_account(r), 7);
    out.push_back(load_u32(r + 4));
  }
  return out;
}

TEST(ScanOfAccount, FindsEveryRecordOfTheAccountInOrder) {
  // The 100 extra records are 4400 bytes, more than the two remainders of under 44 bytes each, so
  // the file reaches into a third block.
  const std::size_t count = 2 * per_block + 100;
  const std::vector<std::vector<std::size_t>> cases = {
      {},
      {0},
      {count - 1},
      // Both sides of each block edge.
      {per_block - 1, per_block, 2 * per_block - 1, 2 * per_block},
      {0, 1, 2, 5, per_block + 3, count - 2, count - 1},
  };
  for (const auto& chosen : cases) {
    testing::TempDir dir;
    testing::write_bytes(dir.file("DATA"), records(count, chosen));
    RecordScanner scan(dir.folder(), "DATA", record_size);
    EXPECT_EQ(found(scan), chosen);
    EXPECT_FALSE(scan.failed());
    EXPECT_EQ(scan.next_of_account(7), nullptr);
  }
}

TEST(ScanOfAccount, FragmentIsNoRecord) {
  testing::TempDir dir;
  Bytes file = records(3, {1});
  Bytes fragment(record_size - 1, 0);
  // The 43 bytes begin with account 7, so a scan that matched the account field without asking for
  // a whole record would deliver them.
  store_i32(fragment.data(), 7);
  file.insert(file.end(), fragment.begin(), fragment.end());
  testing::write_bytes(dir.file("DATA"), file);
  RecordScanner scan(dir.folder(), "DATA", record_size);
  EXPECT_EQ(found(scan), std::vector<std::size_t>{1});
}

TEST(ScanOfAccount, ReadErrorEndsTheScanAndIsKnown) {
  testing::TempDir dir;
  testing::write_bytes(dir.file("DATA"), records(10, {2, 8}));
  testing::UnreadableFile fs("DATA");
  fs.reads_after(1);  // the first read delivers the file, the next fails
  RecordScanner scan(dir.folder(fs), "DATA", record_size);
  // What was found before the error still counts; failed() is what tells this list from that of a
  // complete scan.
  EXPECT_EQ(found(scan), (std::vector<std::size_t>{2, 8}));
  EXPECT_TRUE(scan.failed());
}

}  // namespace
}  // namespace kastero
