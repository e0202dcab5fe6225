/*
 * Pins the 44-byte layout of a ledger entry against bytes written out by hand, so that a mistake
 * shared by encode and decode_entry cannot cancel itself out. One test decodes the sample and
 * encodes it back; the other appends an entry to a new ledger and compares the file with the
 * sample after patching the bytes that should differ. Both tests start from the same sample, so
 * changing it moves both expectations.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ledger/ledger_file.hpp"
#include "support/temp_dir.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero {
namespace {

using testing::Bytes;

// Account 7, "CHEQUE", 15/8/1997, 'W', interest 2.5, amount 500, balance
// 1e6, made byte by byte with leftovers after the NUL and in the alignment.
Bytes hand_made_entry() {
  // Numbers lie least significant byte first: 0xCD, 0x07 is 0x07CD, which is 1997.
  return Bytes{
      0x07, 0x00, 0x00, 0x00,                                           // account_no
      'C',  'H',  'E',  'Q',  'U', 'E', 0x00, 'Z', 'Z', 'Z', 'Z', 'Z',  // particular
      0x0F, 0x00, 0x00, 0x00,                                           // day
      0x08, 0x00, 0x00, 0x00,                                           // month
      0xCD, 0x07, 0x00, 0x00,                                           // year
      'W',  0x11, 0x22, 0x33,                                           // kind, alignment
      0x00, 0x00, 0x20, 0x40,                                           // interest 2.5
      0x00, 0x00, 0xFA, 0x43,                                           // amount 500
      0x00, 0x24, 0x74, 0x49,                                           // balance 1e6
  };
}

TEST(LedgerRecord, DecodesEveryFieldOfAHandMadeEntry) {
  Bytes bytes = hand_made_entry();
  ASSERT_EQ(bytes.size(), LedgerEntry::size);
  LedgerEntry e;
  e = decode_entry(bytes.data());
  EXPECT_EQ(e.account_no, 7);
  EXPECT_STREQ(e.particular, "CHEQUE");
  EXPECT_EQ(e.particular[11], 'Z');
  EXPECT_EQ(e.day, 15);
  EXPECT_EQ(e.month, 8);
  EXPECT_EQ(e.year, 1997);
  EXPECT_EQ(e.kind, 'W');
  EXPECT_EQ(e.alignment[2], 0x33);
  EXPECT_EQ(e.interest, 2.5f);
  EXPECT_EQ(e.amount, 500.0f);
  EXPECT_EQ(e.balance, 1e6f);

  // Whole records are compared, so the bytes after the NUL and the alignment must survive the
  // round trip too.
  Bytes out(LedgerEntry::size, 0);
  encode(e, out.data());
  EXPECT_EQ(out, bytes);
}

TEST(LedgerRecord, AppendWritesTheEntryByteForByteWhateverTheObjectHeld) {
  testing::TempDir dir;
  Bytes old = hand_made_entry();
  LedgerEntry e;
  e = decode_entry(old.data());
  ASSERT_TRUE(append_ledger_entry(
      dir.folder(),
      make_entry(7, Date{.day = 15, .month = 8, .year = 1997}, 'D', "CASH", 2.5f, 500, 1e6f)));

  Bytes expected = hand_made_entry();
  const unsigned char particular[12] = {'C', 'A', 'S', 'H'};
  // The eight elements not listed are zero, so this also wipes the rest of CHEQUE and its Z bytes,
  // up to byte 15.
  std::memcpy(&expected[4], particular, 12);
  expected[28] = 'D';
  // The three alignment bytes after the kind at byte 28 are written as zeros.
  std::memset(&expected[29], 0, 3);
  EXPECT_EQ(testing::read_bytes(dir.file(ledger_file_name)), expected);

  LedgerEntry back;
  back = decode_entry(testing::read_bytes(dir.file(ledger_file_name)).data());
  EXPECT_STREQ(back.particular, "CASH");
}

}  // namespace
}  // namespace kastero
