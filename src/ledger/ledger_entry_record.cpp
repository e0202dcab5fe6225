// The ledger entry: the file layout, one encode and one decode.

#include <cstddef>
#include <cstring>

#include "files/little_endian.hpp"
#include "ledger/ledger_entry.hpp"

namespace kastero {

using E = LedgerEntry;
// The file offsets must follow one another without a gap: each assertion adds a field's width to
// its offset and expects the next offset. A field widened or moved without its neighbours stops
// the build here rather than shifting data in existing ledgers.
static_assert(E::particular_offset == 4 && E::particular_width == sizeof(E::particular));
static_assert(E::particular_offset + E::particular_width == E::day_offset);
static_assert(E::day_offset + 4 == E::month_offset && E::month_offset + 4 == E::year_offset);
static_assert(E::year_offset + 4 == E::kind_offset && E::kind_offset + 1 == E::alignment_offset);
static_assert(E::alignment_offset + sizeof(E::alignment) == E::interest_offset);
static_assert(E::interest_offset + 4 == E::amount_offset &&
              E::amount_offset + 4 == E::balance_offset);
static_assert(E::balance_offset + 4 == E::record_size && E::record_size == 44);
static_assert(sizeof(float) == 4 && sizeof(int32_t) == 4);
// The object is its own record: the same layout in memory as on disk.
static_assert(offsetof(E, account_no) == 0);  // where the removal looks for it
// The one-byte kind at 28 and the three alignment bytes at 29 to 31 bring interest to 32, a
// multiple of four, so no hidden padding gets between the members.
static_assert(offsetof(E, particular) == E::particular_offset);
static_assert(offsetof(E, day) == E::day_offset && offsetof(E, month) == E::month_offset);
static_assert(offsetof(E, year) == E::year_offset && offsetof(E, kind) == E::kind_offset);
static_assert(offsetof(E, alignment) == E::alignment_offset);
static_assert(offsetof(E, interest) == E::interest_offset);
static_assert(offsetof(E, amount) == E::amount_offset);
static_assert(offsetof(E, balance) == E::balance_offset);
// Rules out padding after the balance as well: 40 + 4 is the whole object.
static_assert(sizeof(E) == E::record_size);

// Writes all 44 bytes of `out`, so the caller need not clear the buffer first.
void LedgerEntry::encode(unsigned char out[record_size]) const {
  store_i32(out, account_no);
  std::memcpy(out + particular_offset, particular, particular_width);
  store_i32(out + day_offset, day);
  store_i32(out + month_offset, month);
  store_i32(out + year_offset, year);
  out[kind_offset] = static_cast<unsigned char>(kind);
  // Written back as read, so that an entry decoded and encoded again keeps these bytes.
  std::memcpy(out + alignment_offset, alignment, sizeof alignment);
  store_f32(out + interest_offset, interest);
  store_f32(out + amount_offset, amount);
  store_f32(out + balance_offset, balance);
}

// Every member is overwritten, so one object can take record after record with nothing left over
// from the one before.
void LedgerEntry::decode(const unsigned char in[record_size]) {
  account_no = load_i32(in);
  std::memcpy(particular, in + particular_offset, particular_width);
  day = load_i32(in + day_offset);
  month = load_i32(in + month_offset);
  year = load_i32(in + year_offset);
  kind = static_cast<char>(in[kind_offset]);
  std::memcpy(alignment, in + alignment_offset, sizeof alignment);
  interest = load_f32(in + interest_offset);
  amount = load_f32(in + amount_offset);
  balance = load_f32(in + balance_offset);
}

}  // namespace kastero
