#include <gtest/gtest.h>

#include <cstring>

#include "master/master_file.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero {
namespace {

using testing::Bytes;

// Account 258, "RAM KUMAR", "12 MG ROAD, PUNE", balance 1234.5, made byte
// by byte as another program would leave it: leftovers after both NULs and
// in the alignment bytes.
Bytes hand_made_record() {
  Bytes r(100, 'X');
  const unsigned char number[] = {0x02, 0x01, 0x00, 0x00};
  std::memcpy(&r[0], number, 4);
  std::memcpy(&r[4], "RAM KUMAR", 10);  // with its NUL, at 13
  std::memcpy(&r[34], "12 MG ROAD, PUNE", 17);
  r[94] = 0xEE;
  r[95] = 0xFF;
  const unsigned char balance[] = {0x00, 0x50, 0x9A, 0x44};  // 1234.5f
  std::memcpy(&r[96], balance, 4);
  return r;
}

// The same record as this program appends it: zeros after the NULs.
Bytes appended_record() {
  Bytes r = hand_made_record();
  std::fill(r.begin() + 14, r.begin() + 34, 0);
  std::fill(r.begin() + 51, r.begin() + 96, 0);
  return r;
}

TEST(MasterRecord, DecodesEveryFieldOfAHandMadeRecord) {
  Bytes bytes = hand_made_record();
  AccountRecord m;
  m = decode_account(bytes.data());
  EXPECT_EQ(m.account_no, 258);
  EXPECT_STREQ(m.holder_name, "RAM KUMAR");
  EXPECT_EQ(m.holder_name[14], 'X');
  EXPECT_STREQ(m.holder_address, "12 MG ROAD, PUNE");
  EXPECT_EQ(m.holder_address[59], 'X');
  EXPECT_EQ(m.alignment[0], 0xEE);
  EXPECT_EQ(m.alignment[1], 0xFF);
  EXPECT_EQ(m.balance, 1234.5f);
}

TEST(MasterRecord, EncodesTheSameBytesItDecoded) {
  Bytes bytes = hand_made_record();
  AccountRecord m;
  m = decode_account(bytes.data());
  Bytes out(100, 0);
  encode(m, out.data());
  EXPECT_EQ(out, bytes);
}

TEST(MasterRecord, NegativeNumbersAreTwosComplementAndIeeeLittleEndian) {
  AccountRecord m;
  m.account_no = -2;
  m.balance = -0.5f;
  Bytes out(100, 0);
  encode(m, out.data());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(out.begin() + 96, out.end()), (Bytes{0x00, 0x00, 0x00, 0xBF}));
}

TEST(MasterRecord, AppendWritesTheRecordByteForByte) {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  AccountRecord m;
  // Whatever the object held before must not leak into the new record.
  Bytes old = hand_made_record();
  m = decode_account(old.data());
  ASSERT_TRUE(
      append_master_record(folder, make_account(258, "RAM KUMAR", "12 MG ROAD, PUNE", 1234.5f)));
  EXPECT_EQ(testing::read_bytes(dir.file(master_file_name)), appended_record());
}

TEST(MasterRecord, HandMadeFileReadsBackThroughTheLookups) {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  Bytes full_name = hand_made_record();
  full_name[0] = 9;
  full_name[1] = 0;
  std::memset(&full_name[4], 'N', 30);  // a name without its NUL ends at the field's end
  Bytes file = hand_made_record();
  file.insert(file.end(), full_name.begin(), full_name.end());
  testing::write_bytes(dir.file(master_file_name), file);

  EXPECT_EQ(testing::name_of(folder, 258), "RAM KUMAR");
  EXPECT_EQ(testing::address_of(folder, 258), "12 MG ROAD, PUNE");
  EXPECT_EQ(testing::balance_of(folder, 258), 1234.5f);
  EXPECT_EQ(testing::name_of(folder, 9), std::string(30, 'N'));
  EXPECT_EQ(testing::record_position(folder, 9), 2);
}

}  // namespace
}  // namespace kastero
