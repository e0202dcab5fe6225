/*
 * Turns a ledger entry into its 44 file bytes and back, and builds the entries that are new.
 * encode and decode_entry walk the same offsets field by field, so the two must change together.
 * The particular and the alignment bytes are copied whole, which keeps whatever stood after the
 * NUL when an entry is read and written again.
 */
#include "ledger/ledger_entry.hpp"

#include <cstring>

#include "files/little_endian.hpp"
#include "files/record_text.hpp"

namespace kastero {

using E = LedgerEntry;
// These assertions chain each field's end to the next one's start, so the fields fill the record
// without gap or overlap: 4 + 12 = 16 for the day, 28 + 1 = 29 for the alignment, 29 + 3 = 32 for
// the interest, 40 + 4 = 44 for the size.
static_assert(E::particular_offset == 4 && E::particular_width == sizeof(E::particular));
static_assert(E::particular_offset + E::particular_width == E::day_offset);
static_assert(E::day_offset + 4 == E::month_offset && E::month_offset + 4 == E::year_offset);
static_assert(E::year_offset + 4 == E::kind_offset && E::kind_offset + 1 == E::alignment_offset);
static_assert(E::alignment_offset + sizeof(E::alignment) == E::interest_offset);
static_assert(E::interest_offset + 4 == E::amount_offset &&
              E::amount_offset + 4 == E::balance_offset);
static_assert(E::balance_offset + 4 == E::size && E::size == 44);
static_assert(sizeof(float) == 4 && sizeof(int32_t) == 4);

std::string LedgerEntry::particular_text() const {
  return load_text(particular, particular_width);
}

void encode(const LedgerEntry& e, unsigned char out[E::size]) {
  store_i32(out, e.account_no);
  std::memcpy(out + E::particular_offset, e.particular, E::particular_width);
  store_i32(out + E::day_offset, e.day);
  store_i32(out + E::month_offset, e.month);
  store_i32(out + E::year_offset, e.year);
  out[E::kind_offset] = static_cast<unsigned char>(e.kind);
  std::memcpy(out + E::alignment_offset, e.alignment, sizeof e.alignment);
  store_f32(out + E::interest_offset, e.interest);
  store_f32(out + E::amount_offset, e.amount);
  store_f32(out + E::balance_offset, e.balance);
}

LedgerEntry decode_entry(const unsigned char in[E::size]) {
  LedgerEntry e;
  e.account_no = load_i32(in);
  std::memcpy(e.particular, in + E::particular_offset, E::particular_width);
  e.day = load_i32(in + E::day_offset);
  e.month = load_i32(in + E::month_offset);
  e.year = load_i32(in + E::year_offset);
  e.kind = static_cast<char>(in[E::kind_offset]);
  std::memcpy(e.alignment, in + E::alignment_offset, sizeof e.alignment);
  e.interest = load_f32(in + E::interest_offset);
  e.amount = load_f32(in + E::amount_offset);
  e.balance = load_f32(in + E::balance_offset);
  return e;
}

LedgerEntry make_entry(int32_t account, Date date, char kind, std::string_view particular,
                       float interest, float amount, float balance) {
  // The member initializers zero the object, and nothing below sets the alignment, so a new entry
  // carries three zero bytes there instead of leftover memory.
  LedgerEntry e;
  e.account_no = account;
  store_text(e.particular, E::particular_width, particular);
  e.day = date.day;
  e.month = date.month;
  e.year = date.year;
  e.kind = kind;
  e.interest = interest;
  e.amount = amount;
  e.balance = balance;
  return e;
}

}  // namespace kastero
