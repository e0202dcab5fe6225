/*
 * Writes files of numbered records, scans them with RecordScanner and compares the delivered bytes
 * with those written. A scan is driven by calling next() until it returns null; only then do
 * missing(), failed() and fragment_bytes() tell why it ended and what was left over. One group of
 * tests varies record size, count and trailing fragment, another the size of the reads. The rest
 * make the open or a read fail, or count the file operations, to keep a missing file, an
 * unreadable one and an empty one apart.
 */
#include "files/record_scanner.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/faulty_file_system.hpp"
#include "support/memory_file_system.hpp"
#include "support/temp_dir.hpp"

namespace kastero {
namespace {

using testing::Bytes;

// Every record different: its index in the first four bytes, then a pattern.
Bytes numbered_records(std::size_t count, std::size_t record_size) {
  // The index goes in lowest byte first, so record 258 starts 2, 1, 0, 0. Later bytes are i * 7 +
  // j cut to eight bits: byte 10 of record 3 is 31.
  Bytes bytes;
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t j = 0; j < record_size; ++j)
      bytes.push_back(static_cast<unsigned char>(j < 4 ? i >> (8 * j) : i * 7 + j));
  return bytes;
}

// The fragment is smaller than the record size in each case; a longer one would hold a whole
// record and be delivered as such.
struct ScanCase {
  const char* what;
  std::size_t records;
  std::size_t record_size;
  std::size_t fragment;
};

// GoogleTest finds this by argument lookup and uses it to print a failing case; without it the
// struct would appear as raw bytes.
void PrintTo(const ScanCase& c, std::ostream* os) {
  *os << c.what;
}

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, DeliversEveryWholeRecordInOrderAndNoFragment) {
  const ScanCase& c = GetParam();
  testing::TempDir dir;
  Bytes whole = numbered_records(c.records, c.record_size);
  Bytes file = whole;
  file.insert(file.end(), c.fragment, 0xEE);
  testing::write_bytes(dir.file("DATA"), file);

  RecordScanner scan(dir.folder(), "DATA", c.record_size);
  Bytes seen;
  const unsigned char* last = nullptr;
  while (const unsigned char* r = scan.next()) {
    seen.insert(seen.end(), r, r + c.record_size);
    // Kept to be read after next() has returned null, so this also tests that the end of the scan
    // leaves the last record's bytes in place.
    last = r;
  }
  EXPECT_EQ(seen, whole);
  EXPECT_FALSE(scan.missing());
  EXPECT_FALSE(scan.failed());
  EXPECT_EQ(scan.next(), nullptr);
  EXPECT_EQ(scan.fragment_bytes(), c.fragment);
  // With no records there is no last pointer, and the subtraction below would point before the
  // start of the data.
  if (c.records > 0) {
    // The lookups decode the last record after the scan has ended.
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(0, std::memcmp(last, whole.data() + whole.size() - c.record_size, c.record_size));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ScanTest,
    ::testing::Values(ScanCase{"empty", 0, 100, 0}, ScanCase{"fragment only", 0, 100, 99},
                      ScanCase{"one record", 1, 100, 0},
                      ScanCase{"three and a fragment", 3, 44, 43},
                      ScanCase{"many blocks", 20000, 100, 0},
                      ScanCase{"many blocks and a fragment", 20000, 100, 1},
                      ScanCase{"many blocks of small records", 60000, 44, 43},
                      ScanCase{"records larger than half a block", 4, 200000, 100}),
    [](const auto& param_info) {
      // GoogleTest allows only letters, digits and underscores in these names, so "one record"
      // becomes "one_record".
      std::string name = param_info.param.what;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

// A read may deliver fewer bytes than asked (a slow disk, a network
// folder): the records come whole and in order all the same, however the
// reads cut them.
TEST(RecordScanner, ShortReadsDeliverTheSameRecords) {
  struct Case {
    std::size_t records, record_size, fragment;
  };
  const Case cases[] = {{3, 44, 43}, {20000, 100, 1}, {4, 200000, 100}};
  for (const Case& c : cases) {
    const Bytes whole = numbered_records(c.records, c.record_size);
    Bytes file = whole;
    file.insert(file.end(), c.fragment, 0xEE);
    // A limit of one byte less than a record means that no single read can deliver a whole one;
    // 4095 cuts the records at shifting places.
    for (const std::size_t limit : {std::size_t{1}, c.record_size - 1, std::size_t{4095}}) {
      // Only the 132-byte file is read byte by byte; the other two hold 2000000 and 800000 bytes
      // of records.
      if (c.records * c.record_size > 100000 && limit == 1) continue;  // too slow to be worth it
      MemoryFileSystem fs;
      fs.put("DATA", file);
      fs.set_read_limit(limit);
      RecordScanner scan(Folder(fs, ""), "DATA", c.record_size);
      Bytes seen;
      while (const unsigned char* r = scan.next()) seen.insert(seen.end(), r, r + c.record_size);
      const std::string what = std::to_string(c.records) + " records of " +
                               std::to_string(c.record_size) + ", reads of " +
                               std::to_string(limit);
      EXPECT_EQ(seen, whole) << what;
      EXPECT_FALSE(scan.failed()) << what;
      EXPECT_EQ(scan.fragment_bytes(), c.fragment) << what;
    }
  }
}

TEST(RecordScanner, MissingFileReadsAsEmptyAndIsNotAFailure) {
  testing::TempDir dir;
  RecordScanner scan(dir.folder(), "NOWHERE", 100);
  EXPECT_EQ(scan.next(), nullptr);
  EXPECT_TRUE(scan.missing());
  EXPECT_FALSE(scan.failed());
}

TEST(RecordScanner, FileThatCannotBeOpenedIsAFailureNotAnEmptyFile) {
  testing::TempDir dir;
  testing::write_bytes(dir.file("DATA"), numbered_records(3, 100));
  FaultyFileSystem faulty;
  // The first operation is the open, so the file is there but no read is reached.
  faulty.fail_at(1);
  RecordScanner scan(dir.folder(faulty), "DATA", 100);
  EXPECT_EQ(scan.next(), nullptr);
  EXPECT_TRUE(scan.failed());
  EXPECT_FALSE(scan.missing());
}

TEST(RecordScanner, ReadErrorEndsTheScanAndIsReported) {
  testing::TempDir dir;
  Bytes whole = numbered_records(20000, 100);
  testing::write_bytes(dir.file("DATA"), whole);
  FaultyFileSystem faulty;
  // open, then for each block the data lock (there is none here) and the
  // read: the second block's read fails
  faulty.fail_at(5);
  RecordScanner scan(dir.folder(faulty), "DATA", 100);
  Bytes seen;
  while (const unsigned char* r = scan.next()) seen.insert(seen.end(), r, r + 100);
  EXPECT_TRUE(scan.failed());
  // Confirms that the fifth operation was a read; if the scanner's sequence of calls changes, the
  // number given to fail_at must follow.
  EXPECT_EQ(faulty.hit(), "read");
  ASSERT_GT(seen.size(), 0u);
  // Also keeps the comparison below within bounds, since std::equal takes its length from seen
  // alone.
  ASSERT_LT(seen.size(), whole.size());
  EXPECT_TRUE(std::equal(seen.begin(), seen.end(), whole.begin()));
}

TEST(RecordScanner, ClosesItsFile) {
  testing::TempDir dir;
  testing::write_bytes(dir.file("DATA"), numbered_records(2, 100));
  FaultyFileSystem faulty;
  {
    RecordScanner scan(dir.folder(faulty), "DATA", 100);
    while (scan.next() != nullptr) {
    }
    // Clears the count after the reads, while the scanner still lives, so that only what its
    // destructor does is counted.
    faulty.reset();
  }
  EXPECT_EQ(faulty.operations(), 1);  // the close
}

}  // namespace
}  // namespace kastero
